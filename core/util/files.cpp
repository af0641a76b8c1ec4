/*
 * Provides file helpers that all open through `open_regular_file`, which opens without blocking
 * and keeps only regular files. `read_regular_file` and `write_whole_file` read or write a file in
 * one pass. `LineAppender` keeps one descriptor across appends and reopens when the path's device
 * and inode change. It refuses the files in `own_` and ends a torn last line before writing.
 * `append_line` is a `LineAppender` used once. Only `cut_unterminated_tail` and `sync_directory`
 * sync.
 */
#include "core/util/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "core/util/os_error.hpp"

namespace harlune {

// `O_NOCTTY` stops a terminal at the path from becoming the controlling terminal. Any rejected
// descriptor is closed before returning.
int open_regular_file(const std::filesystem::path& path, int flags, mode_t mode) {
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    struct stat st {};
    int err = 0;
    if (::fstat(fd, &st) != 0) {
        err = errno;
    } else if (!S_ISREG(st.st_mode)) {
        err = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
    } else if (const int fl = ::fcntl(fd, F_GETFL); fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        err = errno;
    }
    if (err != 0) {
        ::close(fd);
        // The saved error is restored after `close`, which may overwrite `errno`.
        errno = err;
        return -1;
    }
    return fd;
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
    const int fd = open_regular_file(path, O_RDONLY);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> out(std::in_place);
    struct stat st {};
    // The size only sets the first reservation, capped at `max_bytes`; the loop reads to end of
    // file regardless, so a file that grows meanwhile is still bounded.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        out->reserve(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), max_bytes));
    }
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A read error discards everything read so far; end of file keeps it.
            if (n < 0) out.reset();
            break;
        }
        // Written as a subtraction so it cannot overflow. For example, with `max_bytes` 10 and 8
        // already read, a 3-byte chunk fails, while exactly `max_bytes` in total is accepted.
        if (static_cast<std::size_t>(n) > max_bytes - out->size()) {
            out.reset();
            break;
        }
        out->append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

Result<std::uint64_t> cut_unterminated_tail(const std::filesystem::path& path) {
    const int fd = open_regular_file(path, O_RDWR);
    // A missing file counts as nothing cut.
    if (fd < 0)
        return errno == ENOENT ? Result<std::uint64_t>(std::uint64_t{0})
                               : Result<std::uint64_t>(os_error(errno));
    struct stat st {};
    std::uint64_t cut = 0;
    int err = ::fstat(fd, &st) == 0 ? 0 : errno;
    if (err == 0 && st.st_size > 0) {
        // Back from the end, one block at a time, to the last "\n".
        char block[4096];
        off_t end = st.st_size;
        off_t keep = 0;
        bool found = false;
        while (!found && end > 0 && err == 0) {
            // Reads the block before `end`. For example, a 10000-byte file reads [5904,10000),
            // then [1808,5904), then [0,1808), stopping at the first block holding "\n".
            const off_t from =
                end > static_cast<off_t>(sizeof block) ? end - static_cast<off_t>(sizeof block) : 0;
            const ssize_t got = ::pread(fd, block, static_cast<std::size_t>(end - from), from);
            // A short read is reported as `EIO`.
            if (got != end - from) {
                err = got < 0 ? errno : EIO;
                break;
            }
            for (ssize_t i = got; i > 0; --i) {
                if (block[i - 1] == '\n') {
                    // `keep` is the offset just past the last "\n".
                    keep = from + i;
                    found = true;
                    break;
                }
            }
            end = from;
        }
        // When the file ends with "\n", `keep` equals the size and nothing is cut. When there is
        // no "\n" at all, `keep` stays 0 and the whole file is cut.
        if (err == 0 && keep < st.st_size) {
            if (::ftruncate(fd, keep) != 0 || ::fsync(fd) != 0) {
                err = errno;
            } else {
                cut = static_cast<std::uint64_t>(st.st_size - keep);
            }
        }
    }
    ::close(fd);
    if (err != 0) return os_error(err);
    return cut;
}

Result<void> sync_directory(const std::filesystem::path& dir) {
    // `O_DIRECTORY` makes the open fail when `dir` is not a directory.
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    int err = ::fsync(fd) != 0 ? errno : 0;
    ::close(fd);
    if (err != 0) return os_error(err);
    return Result<void>();
}

std::error_code append_line(const std::filesystem::path& path, std::string_view text) {
    LineAppender appender(path);
    const std::error_code ec = appender.append(text);
    const std::error_code closed = appender.close();
    // The append error wins; the close error is reported only when the append succeeded.
    return ec ? ec : closed;
}

std::error_code write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
    const int fd = open_regular_file(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) return std::error_code(errno, std::generic_category());
    std::error_code ec;
    std::size_t done = 0;
    while (done < bytes.size()) {
        // Loops because `write` may take fewer bytes than asked.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ec = std::error_code(errno, std::generic_category());
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // The error from `close` is kept only when every write succeeded.
    if (::close(fd) != 0 && !ec) ec = std::error_code(errno, std::generic_category());
    return ec;
}

LineAppender::~LineAppender() {
    (void)close();
}

std::error_code LineAppender::close() {
    if (fd_ < 0) return {};
    const int r = ::close(fd_);
    // Set to -1 whatever `close` returns, so no later call closes the descriptor again.
    fd_ = -1;
    return r == 0 ? std::error_code() : std::error_code(errno, std::generic_category());
}

std::error_code LineAppender::append(std::string_view text) {
    std::error_code ec;
    if (fd_ >= 0) {
        struct stat st {};
        // Each append checks the path by `stat`. When the path is gone or names another file
        // (rotated), the handle is dropped and the path is reopened below.
        if (::stat(path_.c_str(), &st) != 0 || st.st_dev != dev_ || st.st_ino != ino_) (void)close();
    }
    if (fd_ < 0) {
        // Before opening, the path is matched by resolved name, so an own file is neither opened
        // nor created.
        if (refused_ = own_file(-1); refused_)
            return std::make_error_code(std::errc::operation_not_permitted);
        fd_ = open_regular_file(path_, O_RDWR | O_APPEND | O_CREAT);
        // The directory is made only when it is missing.
        if (fd_ < 0 && errno == ENOENT && path_.has_parent_path()) {
            std::filesystem::create_directories(path_.parent_path(), ec);
            if (ec) return ec;
            fd_ = open_regular_file(path_, O_RDWR | O_APPEND | O_CREAT);
        }
        if (fd_ < 0) return {errno, std::generic_category()};
        // After opening, the file is checked again by device and inode, which also catches a hard
        // link to an own file.
        if (refused_ = own_file(fd_); refused_) {
            (void)close();
            return std::make_error_code(std::errc::operation_not_permitted);
        }
        struct stat st {};
        // When `fstat` fails, `st` stays zeroed, so `torn_` comes out false and `dev_`/`ino_` keep
        // their old values.
        if (::fstat(fd_, &st) == 0) {
            dev_ = st.st_dev;
            ino_ = st.st_ino;
        }
        // A line cut short by a crash or a failed write is ended first, so that the next line is whole.
        char last = '\n';
        // Reads the file's last byte; a missing "\n" adds one before the next line.
        torn_ = st.st_size > 0 && ::pread(fd_, &last, 1, st.st_size - 1) == 1 && last != '\n';
    }
    // One write per line keeps readers from seeing half a line where the file system allows it.
    line_.clear();
    if (torn_) line_.push_back('\n');
    line_.append(text).push_back('\n');
    std::size_t done = 0;
    while (done < line_.size()) {
        ssize_t n = ::write(fd_, line_.data() + done, line_.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ec.assign(errno, std::generic_category());
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // With `O_APPEND` the partial bytes sit at the end, so the file is shortened by `done` bytes
    // from its current size.
    if (ec && done > 0) {
        // Part of the line reached the file: cut it off again, so that the line written next is whole.
        struct stat st {};
        if (::fstat(fd_, &st) == 0 && static_cast<std::size_t>(st.st_size) >= done)
            (void)::ftruncate(fd_, st.st_size - static_cast<off_t>(done));
    }
    if (ec) (void)close();
    // After a success the file ends with "\n"; after a failure the handle is closed, and the next
    // open checks the last byte again.
    torn_ = false;  // after a failed write the next open looks again
    // A long line must not pin its buffer for the rest of the burst.
    if (line_.capacity() > 64 * 1024) std::string().swap(line_);
    return ec;
}

}  // namespace harlune

namespace harlune {

namespace {

// `path` with the symbolic links of its last component followed (a dangling one too, which an open with
// O_CREAT would create the target of), then resolved as far as its directories exist.
std::filesystem::path resolved_name(std::filesystem::path path) {
    std::error_code ec;
    // At most 40 hops, so a loop of links ends; a relative target is resolved against the link's
    // directory.
    for (int hops = 0; hops < 40 && std::filesystem::is_symlink(path, ec); ++hops) {
        std::filesystem::path target = std::filesystem::read_symlink(path, ec);
        if (ec) break;
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    std::filesystem::path out = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    // When resolution fails, the followed path's lexical normal form is compared instead.
    return ec ? path.lexically_normal() : out;
}

}  // namespace

std::optional<std::filesystem::path> LineAppender::own_file(int fd) const {
    // With no own files, nothing is refused.
    if (own_.empty()) return std::nullopt;
    struct stat opened {};
    // With an open descriptor, files are compared by device and inode, skipping own files that
    // cannot be stat'ed; otherwise they are compared by resolved name.
    const bool have_id = fd >= 0 && ::fstat(fd, &opened) == 0;
    const std::filesystem::path name = have_id ? std::filesystem::path() : resolved_name(path_);
    for (const std::filesystem::path& own : own_) {
        struct stat st {};
        if (have_id) {
            if (::stat(own.c_str(), &st) == 0 && st.st_dev == opened.st_dev && st.st_ino == opened.st_ino)
                return own;
        } else if (resolved_name(own) == name) {
            return own;
        }
    }
    return std::nullopt;
}

std::string LineAppender::error_text(std::error_code ec) const {
    // The refusal text is used only for `operation_not_permitted` after a refusal was recorded;
    // other errors get `os_error`'s message.
    if (refused_ && ec == std::errc::operation_not_permitted)
        return path_.string() + " is the daemon's own file " + refused_->string() +
               ": nothing is written to it";
    return path_.string() + ": " + os_error(ec.value()).message;
}

}  // namespace harlune
