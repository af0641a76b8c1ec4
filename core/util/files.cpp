#include "core/util/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/util/os_error.hpp"

namespace harlune {

Result<void> sync_directory(const std::filesystem::path& dir) {
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    int err = ::fsync(fd) != 0 ? errno : 0;
    ::close(fd);
    if (err != 0) return os_error(err);
    return Result<void>();
}

std::error_code append_line(const std::filesystem::path& path, std::string_view text) {
    std::error_code ec;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return ec;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return {errno, std::generic_category()};
    // One write per line keeps readers from seeing half a line where the file system allows it.
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text).push_back('\n');
    std::size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ec.assign(errno, std::generic_category());
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && !ec) ec.assign(errno, std::generic_category());
    return ec;
}

}  // namespace harlune
