#include "core/engine/player_id.hpp"

#include "core/util/hex.hpp"

namespace harlune {

std::optional<u128> parse_player_id(std::string_view text) {
    bool sign_allowed = true;  // a "+" may stand only before the first digit, dashes aside
    bool any_digit = false;
    u128 value = 0;
    for (char c : text) {
        if (c == '-') continue;
        if (c == '+' && sign_allowed) {
            sign_allowed = false;
            continue;
        }
        int d = hex_digit_value(c);
        if (d < 0) return std::nullopt;
        sign_allowed = false;
        // Shifting out a set top nibble would lose bits: the value is 2^128 or more.
        if (value >> 124 != 0) return std::nullopt;
        value = value << 4 | static_cast<u128>(d);
        any_digit = true;
    }
    if (!any_digit) return std::nullopt;
    return value;
}

}  // namespace harlune
