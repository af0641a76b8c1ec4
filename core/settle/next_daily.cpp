#include "core/settle/next_daily.hpp"

#include "core/util/int128.hpp"
#include "core/util/unicode_text.hpp"

namespace harlune {

namespace {

// Digits only, one optional leading "+", at most 64 bits.
std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
    auto v = parse_unsigned_decimal(s, UINT64_MAX);
    if (!v) return std::nullopt;
    return static_cast<std::uint64_t>(*v);
}

constexpr std::uint64_t kDaySecs = 86400;

}  // namespace

std::optional<std::uint64_t> next_daily(std::uint64_t now, std::string_view hh_mm) {
    if (!text::is_valid_utf8(hh_mm)) return std::nullopt;
    std::size_t colon = hh_mm.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto hour = parse_unsigned(text::trim_unicode(hh_mm.substr(0, colon)));
    auto minute = parse_unsigned(text::trim_unicode(hh_mm.substr(colon + 1)));
    if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
    // now - (now mod day) + offset cannot overflow: the offset is below one day and the base is a
    // multiple of the day no larger than now; only the "tomorrow" step can pass the top of u64.
    std::uint64_t t = now - now % kDaySecs + *hour * 3600 + *minute * 60;
    if (t > now) return t;
    if (t > UINT64_MAX - kDaySecs) return std::nullopt;
    return t + kDaySecs;
}

}  // namespace harlune
