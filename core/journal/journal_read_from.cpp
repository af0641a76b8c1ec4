#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/journal/journal.hpp"
#include "core/util/os_error.hpp"
#include "core/util/unicode_text.hpp"

namespace harlune {

namespace {

// Keeps `line` (without its "\n" and a "\r" before it) when it reads as an entry of seq >= from.
Result<void> take_line(std::string& line, bool had_newline, std::uint64_t from,
                       std::vector<std::string>& out) {
    if (had_newline && !line.empty() && line.back() == '\r') line.pop_back();
    if (!text::is_valid_utf8(line)) return Error("stream did not contain valid UTF-8");
    auto entry = entry_from_json(line);
    if (entry && entry->seq >= from) out.push_back(line);
    line.clear();
    return Result<void>();
}

}  // namespace

Result<std::vector<std::string>> journal_read_from(const std::filesystem::path& path, std::uint64_t from) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    std::vector<std::string> out;
    std::string line;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        if (n == 0) break;
        std::string_view chunk(buf, static_cast<std::size_t>(n));
        while (!chunk.empty()) {
            const std::size_t nl = chunk.find('\n');
            if (nl == std::string_view::npos) {
                line.append(chunk);
                break;
            }
            line.append(chunk.substr(0, nl));
            chunk.remove_prefix(nl + 1);
            if (auto st = take_line(line, true, from, out); !st) return std::move(st).error();
        }
    }
    if (!line.empty()) {
        if (auto st = take_line(line, false, from, out); !st) return std::move(st).error();
    }
    return out;
}

}  // namespace harlune
