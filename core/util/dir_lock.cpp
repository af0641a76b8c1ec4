/*
 * Enforces one daemon per data directory. It creates the directory and lock file, opens the file
 * only as a regular file, and takes a non-blocking exclusive flock. The returned `DirLock` owns
 * the descriptor, so closing it releases the lock.
 */
#include "core/util/dir_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/util/files.hpp"
#include "core/util/os_error.hpp"

namespace harlune {

// Self-move does nothing. Otherwise the held descriptor is closed first, dropping its lock, and
// the other's is taken over; setting the other to -1 ensures only one destructor closes it.
DirLock& DirLock::operator=(DirLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

DirLock::~DirLock() {
    if (fd_ >= 0) ::close(fd_);
}

Result<DirLock> lock_data_dir(const std::filesystem::path& dir, const std::filesystem::path& lock_file) {
    const std::string where = "data_dir " + dir.string();
    std::error_code ec;
    // An empty `dir` skips creation, and `create_directories` on an existing directory leaves `ec`
    // clear.
    if (!dir.empty()) std::filesystem::create_directories(dir, ec);
    if (ec) return os_error(ec.value()).context(where);
    // Opened without blocking (a FIFO put at the path must not hang start-up) and only as a regular file.
    const int fd = open_regular_file(lock_file, O_RDWR | O_CREAT, 0600);
    if (fd < 0) {
        // `ENXIO` from `open_regular_file` means something other than a directory or regular file
        // sits at the path.
        const Error cause = errno == ENXIO ? Error("not a regular file") : os_error(errno);
        return cause.context(where + ": lock file " + lock_file.string());
    }
    // Wrapping `fd` here means every return below that does not hand back the lock closes it.
    DirLock lock(fd);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
        // A signal interrupted the call, so it is tried again; `EWOULDBLOCK` means another open
        // description holds the lock.
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK)
            return Error(where + " is in use by another daemon (lock held on " + lock_file.string() + ")");
        return os_error(errno).context(where + ": lock file " + lock_file.string());
    }
}

}  // namespace harlune
