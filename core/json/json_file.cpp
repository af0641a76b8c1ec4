#include "core/json/json_file.hpp"

#include <fstream>
#include <system_error>

#include "core/util/unicode_text.hpp"

namespace harlune {

std::optional<JsonValue> read_json_file(const std::optional<std::filesystem::path>& path,
                                        std::uintmax_t max_bytes) {
    if (!path) return std::nullopt;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*path, ec) || ec) return std::nullopt;
    std::ifstream in(*path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes;
    char buf[65536];
    while (in) {
        in.read(buf, sizeof buf);
        bytes.append(buf, static_cast<std::size_t>(in.gcount()));
        if (bytes.size() > max_bytes) return std::nullopt;
    }
    if (in.bad()) return std::nullopt;
    if (!text::is_valid_utf8(bytes)) return std::nullopt;
    auto v = parse_json_value(bytes);
    if (!v) return std::nullopt;
    return std::move(v).value();
}

}  // namespace harlune
