/*
 * Implements the disk TailSource. The path is opened read-only, fstat sizes a buffer for the bytes
 * past `offset`, then pread runs until a read returns zero, and the descriptor is closed. On any
 * failure the bytes appended during the call are cut back, so `out` is exactly as the caller gave
 * it. disk_tail_source hands out one instance for the whole process.
 */
#include "core/outbox/tail_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace harlune {

namespace {

class DiskTailSource final : public TailSource {
public:
    bool read_tail(const std::filesystem::path& path, std::uint64_t offset, std::string& out) override {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const std::size_t keep = out.size();
        bool ok = read_all(fd, offset, out);
        ::close(fd);
        // Restores the caller's `out` after a failed read, dropping any partial bytes.
        if (!ok) out.resize(keep);
        return ok;
    }

private:
    static bool read_all(int fd, std::uint64_t offset, std::string& out) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return false;
        // Size the buffer from the file's length; a writer that appends meanwhile only makes us grow it.
        std::uint64_t want = 0;
        if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > offset) {
            want = static_cast<std::uint64_t>(st.st_size) - offset;
        }
        std::size_t used = out.size();
        // Example: size 1000 and offset 400 give 601 bytes of room. The first pread fills 600, and
        // the next, into the one spare byte, returns 0 without a resize.
        out.resize(used + static_cast<std::size_t>(want) + 1);  // +1: finding end of file needs no regrow
        for (;;) {
            // Growth by half plus 64 KiB happens only when the file has grown past the size fstat
            // reported.
            if (used == out.size()) out.resize(out.size() + out.size() / 2 + 65536);
            // pread takes a signed off_t, so an offset past INT64_MAX fails the read.
            if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
            ssize_t n = ::pread(fd, out.data() + used, out.size() - used, static_cast<off_t>(offset));
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (n == 0) break;
            used += static_cast<std::size_t>(n);
            offset += static_cast<std::uint64_t>(n);
        }
        out.resize(used);
        return true;
    }
};

}  // namespace

TailSource& disk_tail_source() {
    static DiskTailSource source;
    return source;
}

}  // namespace harlune
