#include "core/json/json_reader.hpp"
#include "core/json/json_value.hpp"

namespace harlune {

JsonResult<JsonValue> parse_json_value(std::string_view text) {
    JsonReader r(text);
    JsonValue v;
    if (!r.read_value(v) || !r.finish()) return r.take_error();
    return v;
}

}  // namespace harlune
