#pragma once
// 128-bit integers of the ledger (owner and order ids, signed milli amounts) and their decimal texts.
// Every conversion between these numbers and text goes through here, so the journal, the intent
// handler and the records agree on one spelling.
#include <optional>
#include <string>
#include <string_view>

namespace harlune {

using u128 = unsigned __int128;
using i128 = __int128;

inline constexpr u128 kU128Max = ~static_cast<u128>(0);
inline constexpr i128 kI128Max = static_cast<i128>(kU128Max >> 1);
inline constexpr i128 kI128Min = -kI128Max - 1;

// Appends the decimal digits of v: no sign, no leading zeros, "0" for zero (at most 39 digits).
void append_u128_decimal(std::string& out, u128 v);
// Appends v in decimal, "-" first when negative (the smallest value gives "-" and 39 digits).
void append_i128_decimal(std::string& out, i128 v);

std::string u128_to_decimal(u128 v);
std::string i128_to_decimal(i128 v);

// An optional leading "+", then one or more ASCII digits and nothing else, with a value of at most
// `max`. Leading zeros are allowed. Anything else (empty, a lone "+", a "-", a space, a point) is none.
std::optional<u128> parse_unsigned_decimal(std::string_view text, u128 max = kU128Max);

// An optional leading "+" or "-", then one or more ASCII digits and nothing else, with a value in
// [-2^127, 2^127 - 1]. Leading zeros are allowed ("-0" is 0). Anything else is none.
std::optional<i128> parse_signed_decimal(std::string_view text);

}  // namespace harlune
