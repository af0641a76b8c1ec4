/*
 * Gives the journal its POSIX file access: PosixJournalIo opens, sizes, truncates and appends by
 * path, and hands out FdAppendFile and FdReadFile, each owning one descriptor that it closes on
 * destruction. Writes loop over partial writes and retry on EINTR. An append file tracks its
 * length while writes succeed and forgets it after a failure until a truncate sets it; a failed
 * sync makes the next truncate reopen the file first. posix_journal_io returns one shared
 * instance.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "core/journal/journal_io.hpp"
#include "core/util/files.hpp"
#include "core/util/os_error.hpp"

namespace harlune {

namespace {

// write may take fewer bytes than asked, so each partial write is dropped from the front and the
// rest written again; an interrupted call is retried, and on error the bytes already written stay
// in the file.
Result<void> write_fd(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return Result<void>();
}

class FdAppendFile final : public AppendFile {
  public:
    FdAppendFile(int fd, std::optional<std::uint64_t> end, std::filesystem::path path)
        : fd_(fd), end_(end), path_(std::move(path)) {}
    ~FdAppendFile() override { ::close(fd_); }
    FdAppendFile(const FdAppendFile&) = delete;
    FdAppendFile& operator=(const FdAppendFile&) = delete;

    Result<void> write_all(std::string_view bytes) override {
        auto st = write_fd(fd_, bytes);
        // After a failed write the length is unknown until a cut sets it again.
        if (end_) end_ = st ? std::optional<std::uint64_t>(*end_ + bytes.size()) : std::nullopt;
        return st;
    }

    Result<void> sync() override {
        // fdatasync also flushes the metadata needed to read the data back, such as a grown
        // length.
        if (::fdatasync(fd_) != 0) {
            sync_failed_ = true;
            return os_error(errno);
        }
        return Result<void>();
    }

    std::optional<std::uint64_t> end() const override { return end_; }

    Result<void> truncate(std::uint64_t length) override {
        if (sync_failed_) {
            // A descriptor whose sync failed may report a later sync as good although the kernel dropped
            // what it could not write: the cut, and every append after it, go through a fresh one.
            const int fresh = open_regular_file(path_, O_WRONLY | O_APPEND);
            if (fresh < 0) return os_error(errno);
            ::close(fd_);
            fd_ = fresh;
            sync_failed_ = false;
        }
        if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) return os_error(errno);
        // A failed fsync marks the descriptor just as a failed sync does, and end_ keeps its old
        // value.
        if (::fsync(fd_) != 0) {
            sync_failed_ = true;
            return os_error(errno);
        }
        end_ = length;
        return Result<void>();
    }

  private:
    int fd_;
    std::optional<std::uint64_t> end_;
    std::filesystem::path path_;
    bool sync_failed_ = false;  // a sync on fd_ failed: it is not synced through again
};

class FdReadFile final : public ReadFile {
  public:
    explicit FdReadFile(int fd) : fd_(fd) {}
    ~FdReadFile() override { ::close(fd_); }
    FdReadFile(const FdReadFile&) = delete;
    FdReadFile& operator=(const FdReadFile&) = delete;

    Result<std::size_t> read(char* buf, std::size_t n) override {
        for (;;) {
            // A short read is returned as is; 0 means end of file.
            const ssize_t got = ::read(fd_, buf, n);
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno != EINTR) return os_error(errno);
        }
    }

    Result<void> skip(std::uint64_t n) override {
        // Moves on from the current position; seeking past the end is no error, so a later read
        // then returns 0.
        if (::lseek(fd_, static_cast<off_t>(n), SEEK_CUR) < 0) return os_error(errno);
        return Result<void>();
    }

  private:
    int fd_;
};

// The error of a failed open_regular_file: a FIFO, device or socket at the path (ENXIO) is named as such.
Error regular_file_error(int err) {
    return err == ENXIO ? Error("not a regular file") : os_error(err);
}

// Closes the descriptor when the scope ends.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

class PosixJournalIo final : public JournalIo {
  public:
    Result<void> create_directories(const std::filesystem::path& dir) override {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec) return os_error(ec.value());
        return Result<void>();
    }

    std::optional<std::uint64_t> file_size(const std::filesystem::path& path) override {
        struct stat st;
        // Any stat failure, a missing file included, gives none; stat follows symbolic links.
        if (::stat(path.c_str(), &st) != 0) return std::nullopt;
        return static_cast<std::uint64_t>(st.st_size);
    }

    Result<std::unique_ptr<ReadFile>> open_read(const std::filesystem::path& path) override {
        const int fd = open_regular_file(path, O_RDONLY);
        if (fd < 0) return regular_file_error(errno);
        return std::unique_ptr<ReadFile>(new FdReadFile(fd));
    }

    Result<void> append_bytes(const std::filesystem::path& path, std::string_view bytes) override {
        // Without O_CREAT a missing file is an error; Fd closes the descriptor on either return.
        Fd f{::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)};
        if (f.fd < 0) return os_error(errno);
        return write_fd(f.fd, bytes);
    }

    Result<void> truncate(const std::filesystem::path& path, std::uint64_t length) override {
        // The cut is not synced here: journal_cut_open_unit syncs it afterwards through
        // open_append.
        Fd f{::open(path.c_str(), O_WRONLY | O_CLOEXEC)};
        if (f.fd < 0) return os_error(errno);
        if (::ftruncate(f.fd, static_cast<off_t>(length)) != 0) return os_error(errno);
        return Result<void>();
    }

    Result<std::unique_ptr<AppendFile>> open_append(const std::filesystem::path& path) override {
        constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT;
        // O_EXCL tells a newly created file from an existing one, since only a new file needs its
        // directory synced; EEXIST falls back to opening the existing file.
        int fd = open_regular_file(path, kFlags | O_EXCL, 0644);
        if (fd >= 0) {
            // A new file's name must be durable too, or a crash could lose it with every
            // entry synced into it.
            if (auto st = sync_directory(path.parent_path()); !st) {
                ::close(fd);
                return std::move(st).error();
            }
        } else if (errno == EEXIST) {
            fd = open_regular_file(path, kFlags, 0644);
        }
        if (fd < 0) return regular_file_error(errno);
        struct stat st {};
        std::optional<std::uint64_t> end;
        // A failed fstat leaves the length unknown instead of failing the open; write_all then
        // never advances it until a truncate sets it.
        if (::fstat(fd, &st) == 0) end = static_cast<std::uint64_t>(st.st_size);
        return std::unique_ptr<AppendFile>(new FdAppendFile(fd, end, path));
    }

    void notice(std::string_view line) override {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
};

}  // namespace

JournalIo& posix_journal_io() {
    // A function-local static, initialised once even under threads and shared by every caller.
    static PosixJournalIo io;
    return io;
}

}  // namespace harlune
