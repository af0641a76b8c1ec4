#pragma once
// How the outbox reader reaches its file: one positioned read of everything past an offset. Tests hand in
// an in-memory file that can fail on command; the daemon uses the disk.

#include <cstdint>
#include <filesystem>
#include <string>

namespace harlune {

class TailSource {
public:
    virtual ~TailSource() = default;

    // Appends the bytes of `path` from byte `offset` to the end of the file to `out` (nothing when the file
    // is not longer than `offset`). Returns false when the file cannot be opened or read; `out` is then
    // exactly as it was.
    virtual bool read_tail(const std::filesystem::path& path, std::uint64_t offset, std::string& out) = 0;
};

// The real file system: open, then positioned reads from `offset` until end of file, then close.
// Cost does not depend on the bytes before `offset`. Thread-safe; the object lives for the process.
TailSource& disk_tail_source();

}  // namespace harlune
