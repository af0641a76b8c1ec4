#include "core/json/json_value.hpp"

namespace harlune {

// Placeholder until the reader lands.
JsonResult<JsonValue> parse_json_value(std::string_view) { return JsonError{"reader not built yet", false, 0, 0}; }

}  // namespace harlune
