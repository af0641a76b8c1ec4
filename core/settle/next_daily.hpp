#pragma once
// When the daily settlement run falls next.

#include <cstdint>
#include <optional>
#include <string_view>

namespace harlune {

// The first Unix second strictly after `now` that falls on the UTC time of day `hh_mm` ("HH:MM"; the
// text is split at its first ":", each side trimmed of white space and read as an unsigned decimal with
// an optional leading "+"). None when the text is malformed, the hour is above 23 or the minute above 59.
// A time of day equal to now gives the same time tomorrow. Pure.
std::optional<std::uint64_t> next_daily(std::uint64_t now, std::string_view hh_mm);

}  // namespace harlune
