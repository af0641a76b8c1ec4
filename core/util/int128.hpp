#pragma once
#include <cstdint>

namespace harlune {

// Player and order ids are unsigned 128-bit; delta amounts are signed 128-bit milli.
// The GCC/Clang built-ins are exact and fast; nothing here may wrap silently.
using u128 = unsigned __int128;
using i128 = __int128;

inline constexpr u128 kU128Max = ~static_cast<u128>(0);
inline constexpr i128 kI128Max = static_cast<i128>(kU128Max >> 1);
inline constexpr i128 kI128Min = -kI128Max - 1;

}  // namespace harlune
