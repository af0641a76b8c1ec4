/*
 * Finds the first attest profile for a namespace and tests the kind, the value and the value's
 * length against it, returning the first failing reason as text.
 */
#include "core/engine/check_attest.hpp"

#include <algorithm>

namespace harlune {

namespace {

bool listed(const std::vector<std::string>& list, std::string_view text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

}  // namespace

std::optional<std::string> check_attest(const std::vector<Profile>& profiles, std::string_view ns,
                                        std::string_view kind, std::string_view value) {
    auto profile =
        std::find_if(profiles.begin(), profiles.end(), [&](const Profile& p) { return p.ns == ns; });
    const std::string ns_text(ns);
    if (profile == profiles.end()) return "namespace " + ns_text + " has no attest profile";
    // An empty kinds list admits any kind, and an empty values list below admits any value.
    if (!profile->kinds.empty() && !listed(profile->kinds, kind)) {
        return "kind " + std::string(kind) + " not allowed in " + ns_text;
    }
    if (!profile->values.empty() && !listed(profile->values, value)) return "value not allowed in " + ns_text;
    // The limit counts bytes, not characters: a 10-byte value against a max_value_len of 8 is
    // refused.
    if (value.size() > profile->max_value_len) return "value too long in " + ns_text;
    return std::nullopt;
}

}  // namespace harlune
