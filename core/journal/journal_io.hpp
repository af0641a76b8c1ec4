#pragma once
// The journal's file operations behind an interface, so that tests can hand in files that fail on a
// chosen call (the torn-tail repair, a poisoned writer) and keep journals in memory. The POSIX one in
// posix_journal_io.cpp is the only one the daemon uses.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/error.hpp"

namespace harlune {

// The journal's append handle, kept open for the life of the process.
class AppendFile {
  public:
    virtual ~AppendFile() = default;
    // Writes every byte at the end of the file, retrying short writes.
    virtual Result<void> write_all(std::string_view bytes) = 0;
    // Flushes the written data to stable storage (fdatasync).
    virtual Result<void> sync() = 0;
    // The file's length as this handle knows it (what it found at open plus what it wrote); none when
    // it does not know, and then the file cannot be cut back after a failed write.
    virtual std::optional<std::uint64_t> end() const { return std::nullopt; }
    // Cuts the file back to `length` bytes and syncs the cut.
    virtual Result<void> truncate(std::uint64_t /*length*/) { return Error("this file cannot be cut back"); }
};

// A file opened for reading from its start.
class ReadFile {
  public:
    virtual ~ReadFile() = default;
    // Reads up to `n` bytes at the current position into `buf`; 0 at the end of the file.
    virtual Result<std::size_t> read(char* buf, std::size_t n) = 0;
    // Moves the position `n` bytes on without handing those bytes out (a pull that starts in the
    // middle of the journal). Past the end of the file later reads give 0. This default reads and
    // drops the bytes; a real file seeks.
    virtual Result<void> skip(std::uint64_t n);
};

inline Result<void> ReadFile::skip(std::uint64_t n) {
    char buf[8192];
    while (n > 0) {
        auto got = read(buf, n < sizeof buf ? static_cast<std::size_t>(n) : sizeof buf);
        if (!got) return std::move(got).error();
        if (*got == 0) break;
        n -= *got;
    }
    return Result<void>();
}

// The file operations of the journal, behind one interface so that tests can hand in files that
// fail on command. posix_journal_io() is the real one.
class JournalIo {
  public:
    virtual ~JournalIo() = default;
    // Creates `dir` with every missing ancestor; existing ones are fine.
    virtual Result<void> create_directories(const std::filesystem::path& dir) = 0;
    // The file's length; none when its metadata cannot be read (it does not exist).
    virtual std::optional<std::uint64_t> file_size(const std::filesystem::path& path) = 0;
    // Opens a regular file for reading. Never waits: a FIFO, a device (a link to /dev/zero) or a socket
    // at the path fails with "not a regular file", a directory with the system's "Is a directory".
    virtual Result<std::unique_ptr<ReadFile>> open_read(const std::filesystem::path& path) = 0;
    // Appends `bytes` to an existing file (the torn-tail repair's "\n").
    virtual Result<void> append_bytes(const std::filesystem::path& path, std::string_view bytes) = 0;
    // Sets the file's length (the torn-tail cut).
    virtual Result<void> truncate(const std::filesystem::path& path, std::uint64_t length) = 0;
    // Opens a regular file for appending, creating it when missing; refuses as open_read does.
    virtual Result<std::unique_ptr<AppendFile>> open_append(const std::filesystem::path& path) = 0;
    // Writes one notice line to standard error.
    virtual void notice(std::string_view line) = 0;
};

// The operating system's files and standard error. Stateless; safe from any thread.
JournalIo& posix_journal_io();

}  // namespace harlune
