#pragma once
// How the outbox reader reaches its file: open, take the length, positioned reads. Tests hand in an
// in-memory file that can fail on command; the daemon uses the disk.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace harlune {

// The identity of a file, not of its name.
struct OutboxFileId {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    bool operator==(const OutboxFileId&) const = default;
};

// One open file. Used by one caller at a time.
class OutboxFile {
  public:
    virtual ~OutboxFile() = default;
    // The file's length now; none when it cannot be found out.
    virtual std::optional<std::uint64_t> size() = 0;
    // Reads up to `len` bytes at `offset` into `dst`: the count read (0 at the end of the file), or none
    // on an error.
    virtual std::optional<std::size_t> read_at(std::uint64_t offset, char* dst, std::size_t len) = 0;
    // Which file this is (device and inode on disk), to tell a file put in the old one's place; none when
    // it cannot be found out.
    virtual std::optional<OutboxFileId> id() { return std::nullopt; }
};

class OutboxFiles {
  public:
    virtual ~OutboxFiles() = default;
    // The file opened for reading, or null when it cannot be opened (missing, no access, not a regular
    // file: a FIFO or device never blocks the open).
    virtual std::unique_ptr<OutboxFile> open(const std::filesystem::path& path) = 0;
};

// The real file system (open per call, closed when the OutboxFile dies). Thread-safe; lives for the
// process.
OutboxFiles& disk_outbox_files();

}  // namespace harlune
