#include "core/health/health_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "core/health/status_json.hpp"
#include "core/util/files.hpp"

namespace harlune {

namespace {

// Creates or truncates `path` and writes all of `bytes`; false on any failure.
bool write_whole(const std::filesystem::path& path, std::string_view bytes) {
    int fd = open_regular_file(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) return false;
    bool ok = true;
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) ok = false;
    return ok;
}

}  // namespace

void write_health(const std::filesystem::path& data_dir, const Status& status) {
    std::string json;
    json.reserve(1024);
    status_to_json(status, json);
    const auto tmp = data_dir / kHealthTmpFile;
    if (write_whole(tmp, json)) {
        std::error_code ignored;
        std::filesystem::rename(tmp, data_dir / kHealthFile, ignored);
    }
    if (status.endpoint_id) (void)write_whole(data_dir / kEndpointIdFile, *status.endpoint_id);
}

}  // namespace harlune
