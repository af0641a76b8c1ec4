#pragma once
// The checks of one outbox line's body that need no lock.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/records/intent.hpp"

namespace harlune {

// The body as an Intent ("bad intent: {reader message}" when it does not read), then the outbox's type
// filter `allowed` (its refusal text). Pure.
std::variant<Intent, std::string> read_request(std::string_view body,
                                               const std::vector<std::string>& allowed);

}  // namespace harlune
