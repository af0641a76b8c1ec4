#pragma once
// Player texts to 128-bit ids.

#include <optional>
#include <string_view>

#include "core/util/int128.hpp"

namespace harlune {

// The player id of a request's player text: every "-" is dropped (so a UUID text becomes 32
// hexadecimal digits), then an optional "+" and one or more hexadecimal digits of either case
// must remain, with a value below 2^128 (leading zeros do not count). Nothing is trimmed.
// None for an empty text, a lone "+", any other character or a value too large.
std::optional<u128> parse_player_id(std::string_view text);

}  // namespace harlune
