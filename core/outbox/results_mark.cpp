/*
 * Finds the start-up mark of an outbox by reading its whole results file into memory and scanning
 * it for the largest unsigned "n". read_whole opens the file through the disk outbox files, sizes
 * a string from the reported size and fills it with positioned reads. max_result_n then splits the
 * text at "\n", drops one trailing "\r", skips lines that are not UTF-8 or do not parse as JSON,
 * and keeps the maximum "n" of the rest.
 */
#include "core/outbox/results_mark.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "core/json/json_value.hpp"
#include "core/outbox/outbox_file.hpp"
#include "core/util/unicode_text.hpp"

namespace harlune {

namespace {

bool read_whole(const std::filesystem::path& path, std::string& out) {
    std::unique_ptr<OutboxFile> file = disk_outbox_files().open(path);
    if (!file) return false;
    std::optional<std::uint64_t> size = file->size();
    // A size the string cannot hold fails the read, and the mark then falls back to 0.
    if (!size || *size > out.max_size()) return false;
    out.resize(static_cast<std::size_t>(*size));
    std::size_t got = 0;
    while (got < out.size()) {
        std::optional<std::size_t> n = file->read_at(got, out.data() + got, out.size() - got);
        if (!n) return false;
        // A zero-byte read means the file ended before its reported size; the string is cut to
        // what arrived instead of failing.
        if (*n == 0) break;
        got += *n;
    }
    out.resize(got);
    return true;
}

}  // namespace

std::uint64_t max_result_n(const std::filesystem::path& path) {
    std::string text;
    if (!read_whole(path, text)) return 0;
    std::uint64_t best = 0;
    std::string_view rest(text);
    while (!rest.empty()) {
        std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A line that is not UTF-8 costs itself, not the mark of the whole file.
        if (!text::is_valid_utf8(line)) continue;
        JsonResult<JsonValue> value = parse_json_value(line);
        if (!value) continue;
        const JsonValue* n = value->find("n");
        if (n != nullptr && n->is_u64()) best = std::max(best, n->as_u64());
    }
    return best;
}

}  // namespace harlune
