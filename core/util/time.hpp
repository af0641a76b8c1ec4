#pragma once
// The daemon's wall clock, in whole Unix seconds. It is the time written into entries, deposit caps, taint
// records, settlement schedules, announcements and logs: those are kept in files and compared across
// restarts, so it is the system clock, not a monotonic one.

#include <cstdint>

namespace harlune {

// Whole seconds since 1970-01-01 00:00:00 UTC from the system clock; 0 when the clock reads earlier.
std::uint64_t unix_now();

}  // namespace harlune
