/*
 * Builds the texts of JSON reader errors. Each syntax code gets one fixed message. The
 * unexpected_* functions describe an offending value by its kind, and msg_invalid_type and
 * msg_invalid_value join that description with what was expected. unexpected_value picks the
 * description from a JsonValue's type. Floats go through append_double_text without the exponent
 * plus, so they match the writer's spelling apart from that sign.
 */
#include "core/json/json_messages.hpp"

#include <charconv>

#include "core/json/double_text.hpp"

namespace harlune {

std::string_view syntax_message(JsonSyntax code) {
    switch (code) {
        case JsonSyntax::EofWhileParsingList:
            return "EOF while parsing a list";
        case JsonSyntax::EofWhileParsingObject:
            return "EOF while parsing an object";
        case JsonSyntax::EofWhileParsingString:
            return "EOF while parsing a string";
        case JsonSyntax::EofWhileParsingValue:
            return "EOF while parsing a value";
        case JsonSyntax::ExpectedColon:
            return "expected `:`";
        case JsonSyntax::ExpectedListCommaOrEnd:
            return "expected `,` or `]`";
        case JsonSyntax::ExpectedObjectCommaOrEnd:
            return "expected `,` or `}`";
        case JsonSyntax::ExpectedSomeIdent:
            return "expected ident";
        case JsonSyntax::ExpectedSomeValue:
            return "expected value";
        case JsonSyntax::InvalidEscape:
            return "invalid escape";
        case JsonSyntax::InvalidNumber:
            return "invalid number";
        case JsonSyntax::NumberOutOfRange:
            return "number out of range";
        case JsonSyntax::ControlCharacterWhileParsingString:
            return "control character (\\u0000-\\u001F) found while parsing a string";
        case JsonSyntax::KeyMustBeAString:
            return "key must be a string";
        case JsonSyntax::LoneLeadingSurrogateInHexEscape:
            return "lone leading surrogate in hex escape";
        case JsonSyntax::UnexpectedEndOfHexEscape:
            return "unexpected end of hex escape";
        case JsonSyntax::TrailingComma:
            return "trailing comma";
        case JsonSyntax::TrailingCharacters:
            return "trailing characters";
        case JsonSyntax::RecursionLimitExceeded:
            return "recursion limit exceeded";
    }
    // A code the switch does not list falls through to this generic message.
    return "invalid JSON";
}

std::string unexpected_null() {
    return "null";
}

std::string unexpected_bool(bool b) {
    return b ? "boolean `true`" : "boolean `false`";
}

// Unsigned and signed integers are described alike, so the text does not tell which JsonValue type
// held the number.
std::string unexpected_unsigned(std::uint64_t v) {
    return "integer `" + std::to_string(v) + "`";
}

std::string unexpected_signed(std::int64_t v) {
    return "integer `" + std::to_string(v) + "`";
}

std::string float_message_text(double v) {
    std::string s;
    // NaN is the only value unequal to itself. NaN and both infinities are caught here because
    // append_double_text accepts only finite values.
    if (v != v) return "NaN";
    if (v == __builtin_inf()) return "inf";
    if (v == -__builtin_inf()) return "-inf";
    append_double_text(s, v, false);
    return s;
}

std::string unexpected_float(double v) {
    // 5e-7 reads as "floating point `5e-7`", and 1e20 as "1e20", without the plus the writer would
    // add.
    return "floating point `" + float_message_text(v) + "`";
}

namespace {

void append_hex_escape(std::string& out, std::uint32_t cp) {
    char buf[12];
    auto r = std::to_chars(buf, buf + sizeof buf, cp, 16);
    out.append("\\u{");
    out.append(buf, r.ptr);
    out.push_back('}');
}

}  // namespace

// The string in double quotes, escaped as a debug listing shows it: \" \\ \t \r \n \0, other control
// characters (C0, DEL, C1) as \u{hex}; everything else as it is.
std::string unexpected_str(std::string_view s) {
    std::string out = "string \"";
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p != end) {
        unsigned char c = *p;
        switch (c) {
            case '"':
                out.append("\\\"");
                ++p;
                continue;
            case '\\':
                out.append("\\\\");
                ++p;
                continue;
            case '\t':
                out.append("\\t");
                ++p;
                continue;
            case '\r':
                out.append("\\r");
                ++p;
                continue;
            case '\n':
                out.append("\\n");
                ++p;
                continue;
            case 0:
                out.append("\\0");
                ++p;
                continue;
            default:
                break;
        }
        if (c < 0x20 || c == 0x7F) {
            append_hex_escape(out, c);
            ++p;
            continue;
        }
        // C1 controls U+0080..U+009F are encoded as C2 80..C2 9F.
        if (c == 0xC2 && end - p >= 2 && p[1] >= 0x80 && p[1] <= 0x9F) {
            append_hex_escape(out, p[1]);
            p += 2;
            continue;
        }
        // Every other byte, including the bytes of other multibyte sequences, is copied unchanged,
        // so valid UTF-8 text stays readable.
        out.push_back(static_cast<char>(c));
        ++p;
    }
    out.push_back('"');
    return out;
}

std::string unexpected_seq() {
    return "sequence";
}

std::string unexpected_map() {
    return "map";
}

// Maps each JsonValue type to its description. A string is quoted and escaped, while containers
// give only "sequence" or "map".
std::string unexpected_value(const JsonValue& v) {
    switch (v.type()) {
        case JsonValue::Type::Null:
            return unexpected_null();
        case JsonValue::Type::Bool:
            return unexpected_bool(v.as_bool());
        case JsonValue::Type::U64:
            return unexpected_unsigned(v.as_u64());
        case JsonValue::Type::I64:
            return unexpected_signed(v.as_i64());
        case JsonValue::Type::Double:
            return unexpected_float(v.as_double());
        case JsonValue::Type::String:
            return unexpected_str(v.as_string());
        case JsonValue::Type::Array:
            return unexpected_seq();
        case JsonValue::Type::Object:
            return unexpected_map();
    }
    // A type outside the switch is described as null.
    return unexpected_null();
}

// msg_invalid_type(unexpected_unsigned(5), "a string") gives "invalid type: integer `5`, expected
// a string".
std::string msg_invalid_type(std::string_view unexpected, std::string_view expected) {
    std::string s = "invalid type: ";
    s.append(unexpected);
    s.append(", expected ");
    s.append(expected);
    return s;
}

std::string msg_invalid_value(std::string_view unexpected, std::string_view expected) {
    std::string s = "invalid value: ";
    s.append(unexpected);
    s.append(", expected ");
    s.append(expected);
    return s;
}

// A length of 3 and "an array of 2" give "invalid length 3, expected an array of 2".
std::string msg_invalid_length(std::size_t len, std::string_view expected) {
    std::string s = "invalid length ";
    s.append(std::to_string(len));
    s.append(", expected ");
    s.append(expected);
    return s;
}

std::string msg_missing_field(std::string_view field) {
    std::string s = "missing field `";
    s.append(field);
    s.push_back('`');
    return s;
}

std::string msg_duplicate_field(std::string_view field) {
    std::string s = "duplicate field `";
    s.append(field);
    s.push_back('`');
    return s;
}

std::string msg_unknown_variant(std::string_view variant, std::string_view expected) {
    std::string s = "unknown variant `";
    s.append(variant);
    s.append("`, expected ");
    s.append(expected);
    return s;
}

}  // namespace harlune
