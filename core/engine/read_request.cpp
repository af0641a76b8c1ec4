/*
 * Turns an outbox body into an Intent, or into error text when the body fails to parse or its type
 * is not allowed.
 */
#include "core/engine/read_request.hpp"

#include "core/outbox/intent_filter.hpp"

namespace harlune {

std::variant<Intent, std::string> read_request(std::string_view body,
                                               const std::vector<std::string>& allowed) {
    auto intent = intent_from_json(body);
    if (!intent) return "bad intent: " + intent.error().text();
    // The type filter reads the raw body, and it runs only after parsing has succeeded.
    if (auto refused = check_intent_allowed(allowed, body)) return std::move(*refused);
    return std::move(intent).value();
}

}  // namespace harlune
