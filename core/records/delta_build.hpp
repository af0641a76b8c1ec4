#pragma once
// Building balance changes from numbers and reading their amount texts back.
#include <optional>
#include <string>
#include <string_view>

#include "core/records/entry.hpp"
#include "core/util/int128.hpp"

namespace harlune {

// A Delta with owner and amt written in plain decimal (no "+", no leading zeros, "-" for a negative
// amount; -2^127 gives "-" and its 39 digits) and asset copied byte for byte. Never fails.
Delta make_delta(std::uint8_t cls, u128 owner, std::string_view asset, i128 amt);

// The signed amount of a Delta text: an optional "+" or "-", then ASCII digits only (leading zeros
// allowed, "-0" is 0), within [-2^127, 2^127 - 1]; none otherwise (empty, lone sign, spaces, "4_2",
// "4.2", a doubled sign, out of range).
std::optional<i128> parse_amount(std::string_view text);

}  // namespace harlune
