#pragma once
// The requester's side of the outbox files, for end-to-end tests and benchmarks: appends hash-chained
// request lines to an outbox file the way the game and the web front end do, and reads answer lines back.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "tests/test_util/outbox_lines.hpp"

namespace harlune::test {

class OutboxWriter {
  public:
    explicit OutboxWriter(std::filesystem::path path) : path_(std::move(path)) {}

    // Appends one line per body, in order, with a single write (so a reader sees whole lines or none of
    // the batch's tail), creating the file and its directories when missing. Returns the last line's n.
    std::uint64_t append(const std::vector<std::string>& bodies) {
        std::string text;
        for (const std::string& body : bodies) text.append(chain_.next(body)).push_back('\n');
        write_all(text);
        return chain_.n;
    }
    std::uint64_t append_one(std::string_view body) {
        return append(std::vector<std::string>{std::string(body)});
    }

    // Raw bytes at the end of the file, outside the chain (torn or foreign lines).
    void append_raw(std::string_view bytes) { write_all(bytes); }

    std::uint64_t last_n() const { return chain_.n; }
    const std::filesystem::path& path() const { return path_; }

  private:
    void write_all(std::string_view text) {
        std::filesystem::create_directories(path_.parent_path());
        int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) std::abort();
        while (!text.empty()) {
            ssize_t n = ::write(fd, text.data(), text.size());
            if (n <= 0) std::abort();
            text.remove_prefix(static_cast<std::size_t>(n));
        }
        ::close(fd);
    }

    std::filesystem::path path_;
    ChainWriter chain_;
};

// The complete lines of a text file, without their "\n"; a missing file has none.
inline std::vector<std::string> file_lines(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

}  // namespace harlune::test
