#pragma once
// The intent type filter of one outbox.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harlune {

// None when `body` may pass: `allowed` is empty, or the body is a JSON object whose member "type" is a
// string equal (byte for byte) to one of `allowed`. Otherwise the refusal text: "intent has no type"
// when the body is not JSON or has no string "type" (the array form of an intent included), else
// "intent type {type} is not allowed by this profile". Pure.
std::optional<std::string> check_intent_allowed(const std::vector<std::string>& allowed,
                                                std::string_view body);

}  // namespace harlune
