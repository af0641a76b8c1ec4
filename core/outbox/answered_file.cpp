/*
 * Writes and reads the small JSON file that names each outbox's last answered line.
 * answered_lines_json builds the text by hand, write_answered_lines puts it in place through a
 * temporary file and a rename, and read_answered_lines parses it back, checking each member on its
 * own so that a bad member drops only that outbox.
 */
#include "core/outbox/answered_file.hpp"

#include <string_view>

#include "core/json/json_value.hpp"
#include "core/json/json_write.hpp"
#include "core/util/files.hpp"

namespace harlune {

namespace {

constexpr std::size_t kAnsweredFileMax = 4096;

void append_line_id(std::string& out, std::string_view key, const LineId& line) {
    append_json_key(out, key);
    out += '{';
    append_json_key(out, "hash");
    append_json_string(out, line.hash);
    out += ',';
    append_json_key(out, "n");
    append_json_u64(out, line.n);
    out += '}';
}

// Exactly 64 characters of 0-9 and a-f pass; upper-case hex is refused, since line hashes are
// compared byte for byte.
bool is_line_hash(std::string_view s) {
    if (s.size() != 64) return false;
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::optional<LineId> line_id(const JsonValue& file, std::string_view key) {
    const JsonValue* v = file.find(key);
    if (v == nullptr || !v->is_object()) return std::nullopt;
    const JsonValue* n = v->find("n");
    const JsonValue* hash = v->find("hash");
    if (n == nullptr || !n->is_u64() || hash == nullptr || !hash->is_string() ||
        !is_line_hash(hash->as_string()))
        return std::nullopt;
    return LineId{n->as_u64(), hash->as_string()};
}

}  // namespace

std::string answered_lines_json(const AnsweredLines& lines) {
    std::string out = "{";
    if (lines.game) append_line_id(out, "outbox", *lines.game);
    if (lines.web) {
        // The comma goes in only when both members are written: game alone gives
        // {"outbox":{"hash":H,"n":N}}, and neither gives {}.
        if (lines.game) out += ',';
        append_line_id(out, "web outbox", *lines.web);
    }
    out += '}';
    return out;
}

AnsweredLines read_answered_lines(const std::filesystem::path& path) {
    AnsweredLines out;
    std::optional<std::string> text = read_regular_file(path, kAnsweredFileMax);
    if (!text) return out;
    JsonResult<JsonValue> value = parse_json_value(*text);
    if (!value || !value->is_object()) return out;
    out.game = line_id(*value, "outbox");
    out.web = line_id(*value, "web outbox");
    return out;
}

std::error_code write_answered_lines(const std::filesystem::path& path, const AnsweredLines& lines) {
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    if (std::error_code ec = write_whole_file(tmp, answered_lines_json(lines))) return ec;
    std::error_code ec;
    // The rename replaces the old file in one step, so a reader sees the old text or the new one,
    // never half; if the rename fails, the temporary file stays behind.
    std::filesystem::rename(tmp, path, ec);
    return ec;
}

}  // namespace harlune
