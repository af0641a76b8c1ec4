/*
 * Gives journal tests two ways to make file operations fail. MemAppendFile keeps its bytes and
 * failure switches in a MemFileState shared with the test, so the test can flip a switch or
 * inspect the bytes after handing the file to the code under test. RecordingIo passes each call
 * through to posix_journal_io, except that append_bytes and truncate fail while their flags are
 * set, and it keeps every notice line.
 */
#pragma once
// Journal files for tests: an in-memory append handle that fails on command, and a JournalIo
// over the real disk that records notices and fails chosen operations.
#include <memory>
#include <string>
#include <vector>

#include "core/journal/journal_io.hpp"

namespace harlune::test {

struct MemFileState {
    std::string bytes;
    bool fail_write = false;
    std::size_t partial_bytes = 0;  // on a failed write, how many bytes still land
    bool fail_sync = false;
    bool fail_truncate = false;
    // Counts successful syncs only.
    int syncs = 0;
};

class MemAppendFile final : public AppendFile {
  public:
    explicit MemAppendFile(std::shared_ptr<MemFileState> s) : s_(std::move(s)) {}
    Result<void> write_all(std::string_view bytes) override {
        if (s_->fail_write) {
            // substr clamps, so a partial_bytes larger than the write lands it whole yet still
            // reports the error.
            s_->bytes.append(bytes.substr(0, s_->partial_bytes));
            return Error("No space left on device (os error 28)");
        }
        s_->bytes.append(bytes);
        return Result<void>();
    }
    Result<void> sync() override {
        if (s_->fail_sync) return Error("Input/output error (os error 5)");
        ++s_->syncs;
        return Result<void>();
    }
    std::optional<std::uint64_t> end() const override { return s_->bytes.size(); }
    Result<void> truncate(std::uint64_t length) override {
        if (s_->fail_truncate) return Error("Input/output error (os error 5)");
        // resize also extends the bytes with zeros when length is past the end.
        s_->bytes.resize(length);
        return Result<void>();
    }

  private:
    std::shared_ptr<MemFileState> s_;
};

class RecordingIo final : public JournalIo {
  public:
    std::vector<std::string> notices;
    bool fail_append_bytes = false;
    bool fail_truncate = false;

    Result<void> create_directories(const std::filesystem::path& dir) override {
        return posix_journal_io().create_directories(dir);
    }
    std::optional<std::uint64_t> file_size(const std::filesystem::path& path) override {
        return posix_journal_io().file_size(path);
    }
    Result<std::unique_ptr<ReadFile>> open_read(const std::filesystem::path& path) override {
        return posix_journal_io().open_read(path);
    }
    Result<void> append_bytes(const std::filesystem::path& path, std::string_view bytes) override {
        if (fail_append_bytes) return Error("Read-only file system (os error 30)");
        return posix_journal_io().append_bytes(path, bytes);
    }
    Result<void> truncate(const std::filesystem::path& path, std::uint64_t length) override {
        if (fail_truncate) return Error("Read-only file system (os error 30)");
        return posix_journal_io().truncate(path, length);
    }
    Result<std::unique_ptr<AppendFile>> open_append(const std::filesystem::path& path) override {
        return posix_journal_io().open_append(path);
    }
    void notice(std::string_view line) override { notices.emplace_back(line); }
};

}  // namespace harlune::test
