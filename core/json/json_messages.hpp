#pragma once
// The texts of the JSON readers' errors, shared by every record reader.
//
// Data messages name the value that was found ("unexpected" text) and what was expected:
//   null                 -> "null"
//   true / false         -> "boolean `true`"
//   an integer           -> "integer `-5`"
//   a floating point     -> "floating point `1.0`"  (shortest round-trip digits, see float_message_text)
//   a string             -> "string \"x\""          (quotes, backslashes and control characters escaped)
//   an array / an object -> "sequence" / "map"
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/json_value.hpp"

namespace harlune {

// Syntax faults: the text is not well-formed JSON.
enum class JsonSyntax : std::uint8_t {
    EofWhileParsingList,
    EofWhileParsingObject,
    EofWhileParsingString,
    EofWhileParsingValue,
    ExpectedColon,
    ExpectedListCommaOrEnd,
    ExpectedObjectCommaOrEnd,
    ExpectedSomeIdent,
    ExpectedSomeValue,
    InvalidEscape,
    InvalidNumber,
    NumberOutOfRange,
    ControlCharacterWhileParsingString,
    KeyMustBeAString,
    LoneLeadingSurrogateInHexEscape,
    UnexpectedEndOfHexEscape,
    TrailingComma,
    TrailingCharacters,
    RecursionLimitExceeded,
};

// "EOF while parsing a list", "expected `:`", ... exactly as the readers report them.
std::string_view syntax_message(JsonSyntax code);

// The naming of a found value.
std::string unexpected_null();
std::string unexpected_bool(bool b);
std::string unexpected_unsigned(std::uint64_t v);
std::string unexpected_signed(std::int64_t v);
std::string unexpected_float(double v);
std::string unexpected_str(std::string_view s);
std::string unexpected_seq();
std::string unexpected_map();
std::string unexpected_value(const JsonValue& v);

// The float inside "floating point `{}`": shortest round-trip digits; for a decimal exponent e of the
// first digit in [-5, 15] plain notation with at least one fractional digit ("5.0", "0.001"), else
// "1e16", "1.5e-7" (no "+" in the exponent).
std::string float_message_text(double v);

std::string msg_invalid_type(std::string_view unexpected, std::string_view expected);
std::string msg_invalid_value(std::string_view unexpected, std::string_view expected);
std::string msg_invalid_length(std::size_t len, std::string_view expected);
std::string msg_missing_field(std::string_view field);
std::string msg_duplicate_field(std::string_view field);
std::string msg_unknown_variant(std::string_view variant, std::string_view expected);

}  // namespace harlune
