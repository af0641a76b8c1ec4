#pragma once
// The text form of a player id in the provenance file.

#include <optional>
#include <string>
#include <string_view>

#include "core/util/int128.hpp"

namespace harlune {

// Exactly 32 lower-case hexadecimal digits, leading zeros kept.
std::string player_id_hex32(u128 id);

// A hexadecimal number of at most 128 bits: an optional leading "+", then one or more digits in either
// case (any number of leading zeros), nothing else. None otherwise.
std::optional<u128> parse_player_id_hex(std::string_view text);

}  // namespace harlune
