/*
 * Writes the health report through a temporary file and a rename, then writes the endpoint id
 * file.
 */
#include "core/health/health_file.hpp"

#include <string>
#include <string_view>

#include "core/health/status_json.hpp"
#include "core/util/files.hpp"

namespace harlune {

void write_health(const std::filesystem::path& data_dir, const Status& status) {
    std::string json;
    json.reserve(1024);
    status_to_json(status, json);
    const auto tmp = data_dir / kHealthTmpFile;
    // The rename runs only on a falsy result, which means no error, so a half-written temporary
    // file never replaces the report.
    if (!write_whole_file(tmp, json)) {
        std::error_code ignored;
        std::filesystem::rename(tmp, data_dir / kHealthFile, ignored);
    }
    if (status.endpoint_id) (void)write_whole_file(data_dir / kEndpointIdFile, *status.endpoint_id);
}

}  // namespace harlune
