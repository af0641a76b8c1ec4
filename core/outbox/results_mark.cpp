#include "core/outbox/results_mark.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "core/json/json_value.hpp"
#include "core/outbox/tail_source.hpp"
#include "core/util/utf8.hpp"

namespace harlune {

std::uint64_t max_result_n(const std::filesystem::path& path) {
    std::string text;
    if (!disk_tail_source().read_tail(path, 0, text) || !is_valid_utf8(text)) return 0;
    std::uint64_t best = 0;
    std::string_view rest(text);
    while (!rest.empty()) {
        std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        JsonResult<JsonValue> value = parse_json_value(line);
        if (!value) continue;
        const JsonValue* n = value->find("n");
        if (n != nullptr && n->is_u64()) best = std::max(best, n->as_u64());
    }
    return best;
}

}  // namespace harlune
