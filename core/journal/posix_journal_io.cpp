#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "core/journal/journal_io.hpp"

namespace harlune {

namespace {

JournalStatus write_fd(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return journal_ok();
}

class FdAppendFile final : public AppendFile {
public:
    explicit FdAppendFile(int fd) : fd_(fd) {}
    ~FdAppendFile() override { ::close(fd_); }
    FdAppendFile(const FdAppendFile&) = delete;
    FdAppendFile& operator=(const FdAppendFile&) = delete;

    JournalStatus write_all(std::string_view bytes) override { return write_fd(fd_, bytes); }

    JournalStatus sync() override {
        if (::fdatasync(fd_) != 0) return os_error(errno);
        return journal_ok();
    }

private:
    int fd_;
};

// Closes the descriptor when the scope ends.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

JournalStatus sync_directory(const std::filesystem::path& dir) {
    Fd d{::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (d.fd < 0) return os_error(errno);
    if (::fsync(d.fd) != 0) return os_error(errno);
    return journal_ok();
}

class PosixJournalIo final : public JournalIo {
public:
    JournalStatus create_directories(const std::filesystem::path& dir) override {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec) return os_error(ec.value());
        return journal_ok();
    }

    JournalResult<std::optional<std::string>> read_whole(const std::filesystem::path& path) override {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) return std::optional<std::string>{};
        Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
        if (f.fd < 0) return os_error(errno);
        std::string text;
        if (S_ISREG(st.st_mode) && st.st_size > 0) text.reserve(static_cast<std::size_t>(st.st_size));
        char buf[1 << 16];
        for (;;) {
            const ssize_t n = ::read(f.fd, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                return os_error(errno);
            }
            if (n == 0) break;
            text.append(buf, static_cast<std::size_t>(n));
        }
        return std::optional<std::string>(std::move(text));
    }

    JournalStatus append_bytes(const std::filesystem::path& path, std::string_view bytes) override {
        Fd f{::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)};
        if (f.fd < 0) return os_error(errno);
        return write_fd(f.fd, bytes);
    }

    JournalStatus truncate(const std::filesystem::path& path, std::uint64_t length) override {
        Fd f{::open(path.c_str(), O_WRONLY | O_CLOEXEC)};
        if (f.fd < 0) return os_error(errno);
        if (::ftruncate(f.fd, static_cast<off_t>(length)) != 0) return os_error(errno);
        return journal_ok();
    }

    JournalResult<std::unique_ptr<AppendFile>> open_append(const std::filesystem::path& path) override {
        constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
        int fd = ::open(path.c_str(), kFlags | O_EXCL, 0644);
        if (fd >= 0) {
            // A new file's name must be durable too, or a crash could lose it with every
            // entry synced into it.
            if (auto st = sync_directory(path.parent_path()); !st) {
                ::close(fd);
                return std::move(st).error();
            }
        } else if (errno == EEXIST) {
            fd = ::open(path.c_str(), kFlags, 0644);
        }
        if (fd < 0) return os_error(errno);
        return std::unique_ptr<AppendFile>(new FdAppendFile(fd));
    }

    void notice(std::string_view line) override {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
};

}  // namespace

JournalIo& posix_journal_io() {
    static PosixJournalIo io;
    return io;
}

}  // namespace harlune
