// line_from_json on arbitrary text: never a crash or a hang; an accepted line's body is a piece of the
// text, trimmed of JSON white space, and reading is deterministic.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/records/line.hpp"

using namespace harlune;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    JsonResult<Line> a = line_from_json(text);
    JsonResult<Line> b = line_from_json(text);
    if (a.has_value() != b.has_value()) std::abort();
    if (!a.has_value()) {
        if (a.error().message.empty() || a.error().text() != b.error().text()) std::abort();
        return 0;
    }
    if (!(a.value() == b.value())) std::abort();
    const std::string& body = a->body;
    if (body.empty() || text.find(body) == std::string_view::npos) std::abort();
    auto is_ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    if (is_ws(body.front()) || is_ws(body.back())) std::abort();
    return 0;
}
