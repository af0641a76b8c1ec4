#pragma once
#include <cstdint>

namespace harlune {

// Whole seconds since 1970-01-01 00:00:00 UTC from the system clock; 0 when the clock reads earlier.
std::uint64_t unix_now();

}  // namespace harlune
