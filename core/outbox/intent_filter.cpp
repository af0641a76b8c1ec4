/*
 * Decides whether an outbox intent body passes its profile's list of allowed types: it parses the
 * body, takes its "type" member and searches the list linearly for it.
 */
#include "core/outbox/intent_filter.hpp"

#include <algorithm>

#include "core/json/json_value.hpp"

namespace harlune {

std::optional<std::string> check_intent_allowed(const std::vector<std::string>& allowed,
                                                std::string_view body) {
    // An empty list allows everything, so the body is not even parsed.
    if (allowed.empty()) return std::nullopt;
    JsonResult<JsonValue> value = parse_json_value(body);
    const JsonValue* type = value ? value->find("type") : nullptr;
    if (type == nullptr || !type->is_string()) return std::string("intent has no type");
    const std::string& name = type->as_string();
    if (std::find(allowed.begin(), allowed.end(), name) != allowed.end()) return std::nullopt;
    return "intent type " + name + " is not allowed by this profile";
}

}  // namespace harlune
