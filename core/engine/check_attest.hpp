#pragma once
// The attest profile test: which facts an attest request may record.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"

namespace harlune {

// None when the first profile (in file order) whose `ns` equals `ns` admits `kind` and `value`; later
// profiles of the same namespace are never consulted. Otherwise the refusal text, tested in this order:
// "namespace {ns} has no attest profile", "kind {kind} not allowed in {ns}" (a non-empty `kinds` without
// it), "value not allowed in {ns}" (a non-empty `values` without it), "value too long in {ns}" (more
// bytes than `max_value_len`). Pure.
std::optional<std::string> check_attest(const std::vector<Profile>& profiles, std::string_view ns,
                                        std::string_view kind, std::string_view value);

}  // namespace harlune
