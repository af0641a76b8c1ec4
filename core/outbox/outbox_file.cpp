/*
 * Backs OutboxFiles with the disk: DiskFiles opens a read-only descriptor on each call and wraps
 * it in a DiskFile that owns it and closes it on destruction, so each caller reads through its own
 * descriptor.
 */
#include "core/outbox/outbox_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "core/util/files.hpp"

namespace harlune {

namespace {

class DiskFile final : public OutboxFile {
  public:
    explicit DiskFile(int fd) : fd_(fd) {}
    ~DiskFile() override { ::close(fd_); }
    // Copying is deleted because two copies would close the same descriptor.
    DiskFile(const DiskFile&) = delete;
    DiskFile& operator=(const DiskFile&) = delete;

    std::optional<std::uint64_t> size() override {
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || st.st_size < 0) return std::nullopt;
        return static_cast<std::uint64_t>(st.st_size);
    }

    std::optional<std::size_t> read_at(std::uint64_t offset, char* dst, std::size_t len) override {
        // An offset past LLONG_MAX fails here instead of turning negative in the off_t cast below.
        if (offset > static_cast<std::uint64_t>(LLONG_MAX)) return std::nullopt;
        for (;;) {
            ssize_t n = ::pread(fd_, dst, len, static_cast<off_t>(offset));
            if (n >= 0) return static_cast<std::size_t>(n);
            // A read cut short by a signal is retried at the same offset; any other error is a
            // failure.
            if (errno != EINTR) return std::nullopt;
        }
    }

    std::optional<OutboxFileId> id() override {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return std::nullopt;
        return OutboxFileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    }

  private:
    int fd_;
};

class DiskFiles final : public OutboxFiles {
  public:
    std::unique_ptr<OutboxFile> open(const std::filesystem::path& path) override {
        int fd = open_regular_file(path, O_RDONLY);
        if (fd < 0) return nullptr;
        return std::make_unique<DiskFile>(fd);
    }
};

}  // namespace

OutboxFiles& disk_outbox_files() {
    // The function-local static is built once, on first use, and the same object is returned on
    // every call.
    static DiskFiles files;
    return files;
}

}  // namespace harlune
