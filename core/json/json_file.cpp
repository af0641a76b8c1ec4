/*
 * Reads a whole file up to a size limit and parses it as exactly one JSON value. A missing path,
 * an unreadable or oversized file, bytes that are not UTF-8, or a failed parse all give an empty
 * result.
 */
#include "core/json/json_file.hpp"

#include "core/util/files.hpp"
#include "core/util/unicode_text.hpp"

namespace harlune {

std::optional<JsonValue> read_json_file(const std::optional<std::filesystem::path>& path,
                                        std::uintmax_t max_bytes) {
    if (!path) return std::nullopt;
    const std::optional<std::string> bytes = read_regular_file(*path, max_bytes);
    if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
    auto v = parse_json_value(*bytes);
    if (!v) return std::nullopt;
    return std::move(v).value();
}

}  // namespace harlune
