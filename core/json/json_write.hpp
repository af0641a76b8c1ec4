#pragma once
// Compact JSON writing: no white space outside strings, appended to a caller's buffer.
//
// Strings are escaped as follows and in no other way: `"` as \", `\` as \\, U+0008, U+0009, U+000A,
// U+000C, U+000D as \b \t \n \f \r, every other byte below 0x20 as \u00 and two lower-case hex digits;
// everything else (the solidus, U+007F, all non-ASCII bytes) is copied unchanged.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/json_value.hpp"

namespace harlune {

// Appends s as a quoted, escaped JSON string. s is copied byte for byte apart from the escapes.
void append_json_string(std::string& out, std::string_view s);

// Appends `"key":`.
void append_json_key(std::string& out, std::string_view key);

// Plain decimal: no sign for unsigned values, "-" first for negative ones, no leading zeros.
void append_json_u64(std::string& out, std::uint64_t v);
void append_json_i64(std::string& out, std::int64_t v);

// The shortest decimal text that reads back as the same double. With e the decimal exponent of the
// first significant digit: zero is "0.0" ("-0.0" for negative zero); for e in [-5, 15] plain notation
// with at least one fractional digit ("64.0", "2.5", "0.001"); otherwise one digit, a point and the
// further digits when there are any, "e", the sign and the exponent ("1.8446744073709552e+16",
// "5e-7"). NaN and the infinities, which JSON cannot hold, are written as null.
void append_json_double(std::string& out, double v);

// Appends v compactly. Object members come out in ascending byte order of their keys (the order a
// JsonValue keeps), so this is also the canonical form.
void append_json(std::string& out, const JsonValue& v);

// The canonical text of v: compact, members of every object sorted by key bytes, arrays in order.
std::string canonical_json(const JsonValue& v);

}  // namespace harlune
