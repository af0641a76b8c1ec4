#pragma once
// How a TOML value is named in "invalid type" and "invalid value" messages: string "..." (with backslash
// escapes), integer `5`, floating point `64.0`, boolean `true`, map (a table or a date-time) or sequence.

#include <toml++/toml.h>

#include <string>
#include <string_view>

namespace harlune {

// The found-value text of `node`.
std::string describe_found(const toml::node& node);

// `s` in double quotes with \t \r \n \\ \" \0 escaped and control or invisible characters written as
// \u{hex}.
std::string quoted_debug(std::string_view s);

// `d` as the shortest decimal that reads back as `d`, without exponent, always with a decimal point
// (64.0, 0.1, 1e21 as 1000000000000000000000.0); NaN, inf and -inf as such.
std::string float_text(double d);

}  // namespace harlune
