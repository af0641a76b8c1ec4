/*
 * Holds a whole journal file as one string. The file counts as existing only after open_append, so
 * before then file_size is empty and open_read fails, while append_bytes and truncate edit the
 * string either way. Each reader works on a copy made when it is opened, and max_read caps every
 * read so the code under test meets short reads.
 */
#pragma once
// A journal directory in memory: one file whose reads can come back short, for tests and the
// fuzz target.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/journal/journal_io.hpp"

namespace harlune::test {

class MemJournalIo final : public JournalIo {
  public:
    bool exists_ = false;
    std::string file;
    std::size_t max_read = SIZE_MAX;  // bytes per read call, to exercise short reads
    std::vector<std::string> notices;

    Result<void> create_directories(const std::filesystem::path&) override { return {}; }
    std::optional<std::uint64_t> file_size(const std::filesystem::path&) override {
        if (!exists_) return std::nullopt;
        return file.size();
    }
    Result<std::unique_ptr<ReadFile>> open_read(const std::filesystem::path&) override {
        if (!exists_) return Error("No such file or directory (os error 2)");
        return std::unique_ptr<ReadFile>(new Reader(file, max_read));
    }
    Result<void> append_bytes(const std::filesystem::path&, std::string_view bytes) override {
        file.append(bytes);
        return {};
    }
    Result<void> truncate(const std::filesystem::path&, std::uint64_t length) override {
        file.resize(static_cast<std::size_t>(length));
        return {};
    }
    Result<std::unique_ptr<AppendFile>> open_append(const std::filesystem::path&) override {
        exists_ = true;
        return std::unique_ptr<AppendFile>(new Appender(file));
    }
    void notice(std::string_view line) override { notices.emplace_back(line); }

  private:
    class Reader final : public ReadFile {
      public:
        Reader(std::string text, std::size_t max_read) : text_(std::move(text)), max_read_(max_read) {}
        Result<std::size_t> read(char* buf, std::size_t n) override {
            // Takes the smallest of the request, the cap and what is left, so a read at the end
            // returns 0.
            const std::size_t k = std::min({n, max_read_, text_.size() - at_});
            std::copy_n(text_.data() + at_, k, buf);
            at_ += k;
            return k;
        }

      private:
        std::string text_;
        std::size_t max_read_;
        std::size_t at_ = 0;
    };
    class Appender final : public AppendFile {
      public:
        explicit Appender(std::string& file) : file_(file) {}
        Result<void> write_all(std::string_view bytes) override {
            file_.append(bytes);
            return {};
        }
        Result<void> sync() override { return {}; }

      private:
        // A reference to the MemJournalIo's string, so the appender must not outlive the object
        // that opened it.
        std::string& file_;
    };
};

}  // namespace harlune::test
