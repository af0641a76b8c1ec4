#include "core/json/json_reader.hpp"

#include <charconv>
#include <cstring>

#include "core/json/json_scan.hpp"

namespace harlune {

namespace {

inline bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

inline int hex_val(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void push_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// For a number text whose value does not fit a double: true when it is too large (as opposed to
// too small). Decided by the decimal exponent of its first non-zero digit.
bool number_overflows(std::string_view t) {
    std::size_t k = 0;
    if (k < t.size() && t[k] == '-') ++k;
    long long int_digits = 0;
    long long first_nz = 0;  // decimal exponent of the first non-zero digit, without the e part
    bool found = false;
    for (; k < t.size() && is_digit(t[k]); ++k) {
        if (!found && t[k] != '0') {
            found = true;
            first_nz = int_digits;  // fixed below once the integer length is known
        }
        ++int_digits;
    }
    if (found) first_nz = int_digits - 1 - first_nz;
    if (k < t.size() && t[k] == '.') {
        ++k;
        long long j = 0;
        for (; k < t.size() && is_digit(t[k]); ++k, ++j) {
            if (!found && t[k] != '0') {
                found = true;
                first_nz = -(j + 1);
            }
        }
    }
    long long exp = 0;
    if (k < t.size() && (t[k] == 'e' || t[k] == 'E')) {
        ++k;
        bool neg = false;
        if (k < t.size() && (t[k] == '+' || t[k] == '-')) neg = t[k++] == '-';
        for (; k < t.size() && is_digit(t[k]); ++k) {
            if (exp < 100000000) exp = exp * 10 + (t[k] - '0');
        }
        if (neg) exp = -exp;
    }
    return found && first_nz + exp > 0;
}

}  // namespace

std::string JsonNumber::unexpected() const {
    switch (kind) {
        case Kind::U64:
            return unexpected_unsigned(u);
        case Kind::I64:
            return unexpected_signed(i);
        case Kind::F64:
            return unexpected_float(f);
    }
    return {};
}

// ---- Errors -----------------------------------------------------------------------------------

void JsonReader::set_error(std::string message, bool positioned, std::size_t offset) {
    has_error_ = true;
    error_message_ = std::move(message);
    error_positioned_ = positioned;
    error_offset_ = offset;
}

bool JsonReader::fail_syntax(JsonSyntax code, bool at_peek) {
    std::size_t off = at_peek ? (i_ + 1 < len_ ? i_ + 1 : len_) : i_;
    set_error(std::string(syntax_message(code)), true, off);
    return false;
}

bool JsonReader::fail_data(std::string message) {
    set_error(std::move(message), false, 0);
    return false;
}

void JsonReader::fix_position() {
    if (has_error_ && !error_positioned_) {
        error_positioned_ = true;
        error_offset_ = i_;
    }
}

JsonError JsonReader::take_error() {
    JsonError e;
    e.message = std::move(error_message_);
    if (error_positioned_) {
        std::size_t off = error_offset_;
        std::size_t start_of_line = 0;
        std::size_t line = 1;
        for (std::size_t k = 0; k < off; ++k) {
            if (p_[k] == '\n') {
                ++line;
                start_of_line = k + 1;
            }
        }
        e.has_position = true;
        e.line = line;
        e.column = off - start_of_line;
    }
    has_error_ = false;
    return e;
}

// ---- Containers -------------------------------------------------------------------------------

bool JsonReader::enter() {
    if (--depth_ == 0) return fail_syntax(JsonSyntax::RecursionLimitExceeded, true);
    ++i_;
    return true;
}

bool JsonReader::seq_next(JsonSeqState& st, bool& has) {
    has = false;
    int c = peek_ws();
    if (c == ']') return true;
    if (c == ',' && !st.first) {
        ++i_;
        c = peek_ws();
    } else if (c >= 0) {
        if (!st.first) return fail_syntax(JsonSyntax::ExpectedListCommaOrEnd, true);
        st.first = false;
    } else {
        return fail_syntax(JsonSyntax::EofWhileParsingList, true);
    }
    if (c == ']') return fail_syntax(JsonSyntax::TrailingComma, true);
    if (c < 0) return fail_syntax(JsonSyntax::EofWhileParsingValue, true);
    has = true;
    return true;
}

bool JsonReader::map_next_key(JsonMapState& st, bool& has, std::string_view& key) {
    has = false;
    int c = peek_ws();
    if (c == '}') return true;
    if (c == ',' && !st.first) {
        ++i_;
        c = peek_ws();
    } else if (c >= 0) {
        if (!st.first) return fail_syntax(JsonSyntax::ExpectedObjectCommaOrEnd, true);
        st.first = false;
    } else {
        return fail_syntax(JsonSyntax::EofWhileParsingObject, true);
    }
    if (c == '"') {
        ++i_;
        if (!parse_str(key)) return false;
        has = true;
        return true;
    }
    if (c == '}') return fail_syntax(JsonSyntax::TrailingComma, true);
    if (c < 0) return fail_syntax(JsonSyntax::EofWhileParsingValue, true);
    return fail_syntax(JsonSyntax::KeyMustBeAString, true);
}

bool JsonReader::map_colon() {
    int c = peek_ws();
    if (c == ':') {
        ++i_;
        return true;
    }
    if (c >= 0) return fail_syntax(JsonSyntax::ExpectedColon, true);
    return fail_syntax(JsonSyntax::EofWhileParsingObject, true);
}

bool JsonReader::end_seq() {
    int c = peek_ws();
    if (c == ']') {
        ++i_;
        return true;
    }
    if (c == ',') {
        ++i_;
        c = peek_ws();
        if (c == ']') return fail_syntax(JsonSyntax::TrailingComma, true);
        if (c < 0) return fail_syntax(JsonSyntax::EofWhileParsingList, true);
        return fail_syntax(JsonSyntax::TrailingCharacters, true);
    }
    if (c >= 0) return fail_syntax(JsonSyntax::ExpectedListCommaOrEnd, true);
    return fail_syntax(JsonSyntax::EofWhileParsingList, true);
}

bool JsonReader::end_map() {
    int c = peek_ws();
    if (c == '}') {
        ++i_;
        return true;
    }
    if (c == ',') return fail_syntax(JsonSyntax::TrailingComma, true);
    if (c >= 0) return fail_syntax(JsonSyntax::TrailingCharacters, true);
    return fail_syntax(JsonSyntax::EofWhileParsingObject, true);
}

void JsonReader::end_seq_after_error() {
    if (peek_ws() == ']') ++i_;
}

void JsonReader::end_map_after_error() {
    if (peek_ws() == '}') ++i_;
}

bool JsonReader::finish() {
    if (peek_ws() >= 0) return fail_syntax(JsonSyntax::TrailingCharacters, true);
    return true;
}

// ---- Literals and strings ---------------------------------------------------------------------

bool JsonReader::parse_ident(const char* rest) {
    for (; *rest != 0; ++rest) {
        if (i_ >= len_) return fail_syntax(JsonSyntax::EofWhileParsingValue, false);
        if (p_[i_++] != static_cast<unsigned char>(*rest))
            return fail_syntax(JsonSyntax::ExpectedSomeIdent, false);
    }
    return true;
}

bool JsonReader::decode_hex_escape(std::uint32_t& out) {
    if (len_ - i_ < 4) {
        i_ = len_;
        return fail_syntax(JsonSyntax::EofWhileParsingString, false);
    }
    int a = hex_val(p_[i_]), b = hex_val(p_[i_ + 1]), c = hex_val(p_[i_ + 2]), d = hex_val(p_[i_ + 3]);
    i_ += 4;
    if ((a | b | c | d) < 0) return fail_syntax(JsonSyntax::InvalidEscape, false);
    out = static_cast<std::uint32_t>((a << 12) | (b << 8) | (c << 4) | d);
    return true;
}

bool JsonReader::parse_escape() {
    if (i_ >= len_) return fail_syntax(JsonSyntax::EofWhileParsingString, false);
    unsigned char c = p_[i_++];
    switch (c) {
        case '"':
            scratch_.push_back('"');
            return true;
        case '\\':
            scratch_.push_back('\\');
            return true;
        case '/':
            scratch_.push_back('/');
            return true;
        case 'b':
            scratch_.push_back('\b');
            return true;
        case 'f':
            scratch_.push_back('\f');
            return true;
        case 'n':
            scratch_.push_back('\n');
            return true;
        case 'r':
            scratch_.push_back('\r');
            return true;
        case 't':
            scratch_.push_back('\t');
            return true;
        case 'u':
            break;
        default:
            return fail_syntax(JsonSyntax::InvalidEscape, false);
    }
    std::uint32_t n;
    if (!decode_hex_escape(n)) return false;
    if (n >= 0xDC00 && n <= 0xDFFF) return fail_syntax(JsonSyntax::LoneLeadingSurrogateInHexEscape, false);
    if (n < 0xD800 || n > 0xDBFF) {
        push_utf8(scratch_, n);
        return true;
    }
    // A leading surrogate: a \u escape of a trailing surrogate must follow.
    if (i_ >= len_) return fail_syntax(JsonSyntax::EofWhileParsingString, false);
    if (p_[i_++] != '\\') return fail_syntax(JsonSyntax::UnexpectedEndOfHexEscape, false);
    if (i_ >= len_) return fail_syntax(JsonSyntax::EofWhileParsingString, false);
    if (p_[i_++] != 'u') return fail_syntax(JsonSyntax::UnexpectedEndOfHexEscape, false);
    std::uint32_t n2;
    if (!decode_hex_escape(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_syntax(JsonSyntax::LoneLeadingSurrogateInHexEscape, false);
    push_utf8(scratch_, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return true;
}

bool JsonReader::parse_str(std::string_view& out) {
    scratch_.clear();
    bool copied = false;
    std::size_t start = i_;
    for (;;) {
        i_ = scan_to_escape(p_, i_, len_);
        if (i_ == len_) return fail_syntax(JsonSyntax::EofWhileParsingString, false);
        unsigned char c = p_[i_];
        if (c == '"') {
            if (!copied) {
                out = std::string_view(reinterpret_cast<const char*>(p_ + start), i_ - start);
            } else {
                scratch_.append(reinterpret_cast<const char*>(p_ + start), i_ - start);
                out = scratch_;
            }
            ++i_;
            return true;
        }
        if (c == '\\') {
            scratch_.append(reinterpret_cast<const char*>(p_ + start), i_ - start);
            copied = true;
            ++i_;
            if (!parse_escape()) return false;
            start = i_;
            continue;
        }
        ++i_;
        return fail_syntax(JsonSyntax::ControlCharacterWhileParsingString, false);
    }
}

bool JsonReader::ignore_escape() {
    if (i_ >= len_) return fail_syntax(JsonSyntax::EofWhileParsingString, false);
    unsigned char c = p_[i_++];
    switch (c) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            return true;
        case 'u': {
            std::uint32_t n;
            return decode_hex_escape(n);
        }
        default:
            return fail_syntax(JsonSyntax::InvalidEscape, false);
    }
}

bool JsonReader::ignore_str() {
    for (;;) {
        i_ = scan_to_escape(p_, i_, len_);
        if (i_ == len_) return fail_syntax(JsonSyntax::EofWhileParsingString, false);
        unsigned char c = p_[i_];
        if (c == '"') {
            ++i_;
            return true;
        }
        if (c == '\\') {
            ++i_;
            if (!ignore_escape()) return false;
            continue;
        }
        ++i_;
        return fail_syntax(JsonSyntax::ControlCharacterWhileParsingString, false);
    }
}

// ---- Numbers ----------------------------------------------------------------------------------

bool JsonReader::parse_integer(bool positive, std::size_t start, JsonNumber& out) {
    if (i_ >= len_) return fail_syntax(JsonSyntax::EofWhileParsingValue, false);
    unsigned char c = p_[i_++];
    std::uint64_t sig = 0;
    bool overflow = false;
    if (c == '0') {
        if (is_digit(peek_or_null())) return fail_syntax(JsonSyntax::InvalidNumber, true);
    } else if (c >= '1' && c <= '9') {
        sig = c - '0';
        while (is_digit(peek_or_null())) {
            std::uint64_t d = p_[i_] - '0';
            if (!overflow) {
                if (sig > (UINT64_MAX - d) / 10) {
                    overflow = true;
                } else {
                    sig = sig * 10 + d;
                }
            }
            ++i_;
        }
    } else {
        return fail_syntax(JsonSyntax::InvalidNumber, false);
    }
    int pk = peek_or_null();
    if (overflow || pk == '.' || pk == 'e' || pk == 'E') return parse_float_tail(positive, start, out);
    if (positive) {
        out.kind = JsonNumber::Kind::U64;
        out.u = sig;
    } else if (sig == 0 || sig > (std::uint64_t{1} << 63)) {
        // -0 and integers below the i64 range are floating point.
        out.kind = JsonNumber::Kind::F64;
        out.f = -static_cast<double>(sig);
    } else {
        out.kind = JsonNumber::Kind::I64;
        out.i = static_cast<std::int64_t>(std::uint64_t{0} - sig);
    }
    return true;
}

// Reads the fraction and exponent (if any) after the integer digits, then converts the whole number
// text, correctly rounded.
bool JsonReader::parse_float_tail(bool positive, std::size_t start, JsonNumber& out) {
    if (peek_or_null() == '.') {
        ++i_;
        std::size_t digits_from = i_;
        while (is_digit(peek_or_null())) ++i_;
        if (i_ == digits_from) {
            if (i_ < len_) return fail_syntax(JsonSyntax::InvalidNumber, true);
            return fail_syntax(JsonSyntax::EofWhileParsingValue, true);
        }
    }
    int pk = peek_or_null();
    if (pk == 'e' || pk == 'E') {
        std::size_t mantissa_end = i_;
        ++i_;
        bool positive_exp = true;
        pk = peek_or_null();
        if (pk == '+' || pk == '-') {
            positive_exp = pk == '+';
            ++i_;
        }
        if (i_ >= len_) return fail_syntax(JsonSyntax::EofWhileParsingValue, false);
        unsigned char c = p_[i_++];
        if (!is_digit(c)) return fail_syntax(JsonSyntax::InvalidNumber, false);
        std::int32_t exp = c - '0';
        while (is_digit(peek_or_null())) {
            int d = p_[i_++] - '0';
            if (exp > (INT32_MAX - d) / 10) {
                // An exponent beyond 32 bits: infinity is refused, anything else is zero.
                bool zero_mantissa = true;
                for (std::size_t k = start; k < mantissa_end; ++k)
                    if (p_[k] >= '1' && p_[k] <= '9') zero_mantissa = false;
                if (!zero_mantissa && positive_exp) return fail_syntax(JsonSyntax::NumberOutOfRange, false);
                while (is_digit(peek_or_null())) ++i_;
                out.kind = JsonNumber::Kind::F64;
                out.f = positive ? 0.0 : -0.0;
                return true;
            }
            exp = exp * 10 + d;
        }
    }
    const char* first = reinterpret_cast<const char*>(p_ + start);
    const char* last = reinterpret_cast<const char*>(p_ + i_);
    double v = 0;
    auto r = std::from_chars(first, last, v);
    if (r.ec == std::errc::result_out_of_range) {
        if (number_overflows(std::string_view(first, static_cast<std::size_t>(last - first))))
            return fail_syntax(JsonSyntax::NumberOutOfRange, false);
        v = positive ? 0.0 : -0.0;
    } else if (r.ec != std::errc() || r.ptr != last) {
        // Unreachable for text that passed the syntax above; refuse rather than guess.
        return fail_syntax(JsonSyntax::InvalidNumber, false);
    }
    out.kind = JsonNumber::Kind::F64;
    out.f = v;
    return true;
}

// An integer part of at most this many digits is below 1e308, so the number is finite unless an
// exponent scales it.
constexpr std::size_t kFiniteIntegerDigits = 308;

bool JsonReader::ignore_number(std::size_t start, bool check_range) {
    // The integer part (after an optional minus the caller consumed).
    const std::size_t int_from = i_;
    int c = i_ < len_ ? p_[i_++] : 0;
    if (c == '0') {
        if (is_digit(peek_or_null())) return fail_syntax(JsonSyntax::InvalidNumber, true);
    } else if (c >= '1' && c <= '9') {
        while (is_digit(peek_or_null())) ++i_;
    } else {
        return fail_syntax(JsonSyntax::InvalidNumber, false);
    }
    bool may_overflow = i_ - int_from > kFiniteIntegerDigits;
    if (peek_or_null() == '.') {
        ++i_;
        std::size_t from = i_;
        while (is_digit(peek_or_null())) ++i_;
        if (i_ == from) return fail_syntax(JsonSyntax::InvalidNumber, true);
    }
    int pk = peek_or_null();
    if (pk == 'e' || pk == 'E') {
        may_overflow = true;
        ++i_;
        pk = peek_or_null();
        if (pk == '+' || pk == '-') ++i_;
        c = i_ < len_ ? p_[i_++] : 0;
        if (!is_digit(c)) return fail_syntax(JsonSyntax::InvalidNumber, false);
        while (is_digit(peek_or_null())) ++i_;
    }
    if (check_range && may_overflow) {
        // Rare, so the number is simply read again the way a read value is: the same fault at the
        // same byte.
        const bool positive = p_[start] != '-';
        i_ = positive ? start : start + 1;
        JsonNumber ignored;
        return parse_integer(positive, start, ignored);
    }
    return true;
}

// ---- Typed values -----------------------------------------------------------------------------

bool JsonReader::fail_invalid_type(std::string_view expected) {
    int c = peek_or_null();
    std::string found;
    switch (c) {
        case 'n':
            ++i_;
            if (!parse_ident("ull")) return false;
            found = unexpected_null();
            break;
        case 't':
            ++i_;
            if (!parse_ident("rue")) return false;
            found = unexpected_bool(true);
            break;
        case 'f':
            ++i_;
            if (!parse_ident("alse")) return false;
            found = unexpected_bool(false);
            break;
        case '-': {
            std::size_t start = i_;
            ++i_;
            JsonNumber n;
            if (!parse_integer(false, start, n)) return false;
            found = n.unexpected();
            break;
        }
        case '"': {
            ++i_;
            std::string_view s;
            if (!parse_str(s)) return false;
            found = unexpected_str(s);
            break;
        }
        case '[':
            found = unexpected_seq();
            break;
        case '{':
            found = unexpected_map();
            break;
        default:
            if (is_digit(c)) {
                JsonNumber n;
                if (!parse_integer(true, i_, n)) return false;
                found = n.unexpected();
                break;
            }
            return fail_syntax(JsonSyntax::ExpectedSomeValue, true);
    }
    fail_data(msg_invalid_type(found, expected));
    fix_position();
    return false;
}

bool JsonReader::read_u64(std::uint64_t& out, std::uint64_t max, std::string_view expected) {
    int c = peek_ws();
    if (c < 0) return fail_syntax(JsonSyntax::EofWhileParsingValue, true);
    JsonNumber n;
    if (c == '-') {
        std::size_t start = i_;
        ++i_;
        if (!parse_integer(false, start, n)) return false;
    } else if (is_digit(c)) {
        if (!parse_integer(true, i_, n)) return false;
    } else {
        return fail_invalid_type(expected);
    }
    switch (n.kind) {
        case JsonNumber::Kind::U64:
            if (n.u <= max) {
                out = n.u;
                return true;
            }
            fail_data(msg_invalid_value(unexpected_unsigned(n.u), expected));
            break;
        case JsonNumber::Kind::I64:
            fail_data(msg_invalid_value(unexpected_signed(n.i), expected));
            break;
        case JsonNumber::Kind::F64:
            fail_data(msg_invalid_type(unexpected_float(n.f), expected));
            break;
    }
    fix_position();
    return false;
}

bool JsonReader::read_u32(std::uint32_t& out) {
    std::uint64_t v = 0;
    if (!read_u64(v, UINT32_MAX, "u32")) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

bool JsonReader::read_u8(std::uint8_t& out) {
    std::uint64_t v = 0;
    if (!read_u64(v, UINT8_MAX, "u8")) return false;
    out = static_cast<std::uint8_t>(v);
    return true;
}

bool JsonReader::read_string_view(std::string_view& out, std::string_view expected) {
    int c = peek_ws();
    if (c < 0) return fail_syntax(JsonSyntax::EofWhileParsingValue, true);
    if (c != '"') return fail_invalid_type(expected);
    ++i_;
    return parse_str(out);
}

bool JsonReader::read_string(std::string& out, std::string_view expected) {
    std::string_view v;
    if (!read_string_view(v, expected)) return false;
    out.assign(v);
    return true;
}

bool JsonReader::read_bool(bool& out) {
    int c = peek_ws();
    if (c < 0) return fail_syntax(JsonSyntax::EofWhileParsingValue, true);
    if (c == 't') {
        ++i_;
        if (!parse_ident("rue")) return false;
        out = true;
        return true;
    }
    if (c == 'f') {
        ++i_;
        if (!parse_ident("alse")) return false;
        out = false;
        return true;
    }
    return fail_invalid_type("a boolean");
}

bool JsonReader::read_null(bool& is_null) {
    is_null = false;
    if (peek_ws() == 'n') {
        ++i_;
        if (!parse_ident("ull")) return false;
        is_null = true;
    }
    return true;
}

bool JsonReader::read_value(JsonValue& out) {
    int c = peek_ws();
    if (c < 0) return fail_syntax(JsonSyntax::EofWhileParsingValue, true);
    switch (c) {
        case 'n':
            ++i_;
            if (!parse_ident("ull")) return false;
            out = JsonValue();
            return true;
        case 't':
            ++i_;
            if (!parse_ident("rue")) return false;
            out = JsonValue(true);
            return true;
        case 'f':
            ++i_;
            if (!parse_ident("alse")) return false;
            out = JsonValue(false);
            return true;
        case '"': {
            ++i_;
            std::string_view s;
            if (!parse_str(s)) return false;
            out = JsonValue(s);
            return true;
        }
        case '[': {
            if (!enter()) return false;
            JsonValue::Array arr;
            JsonSeqState st;
            bool ok = true;
            for (;;) {
                bool has = false;
                if (!seq_next(st, has)) {
                    ok = false;
                    break;
                }
                if (!has) break;
                arr.emplace_back();
                if (!read_value(arr.back())) {
                    ok = false;
                    break;
                }
            }
            leave();
            if (!ok) {
                end_seq_after_error();
                fix_position();
                return false;
            }
            if (!end_seq()) return false;
            out = JsonValue(std::move(arr));
            return true;
        }
        case '{': {
            if (!enter()) return false;
            JsonValue::Object obj;
            JsonMapState st;
            bool ok = true;
            for (;;) {
                bool has = false;
                std::string_view key_view;
                if (!map_next_key(st, has, key_view)) {
                    ok = false;
                    break;
                }
                if (!has) break;
                std::string key(key_view);
                if (!map_colon()) {
                    ok = false;
                    break;
                }
                JsonValue v;
                if (!read_value(v)) {
                    ok = false;
                    break;
                }
                obj.insert_or_assign(std::move(key), std::move(v));
            }
            leave();
            if (!ok) {
                end_map_after_error();
                fix_position();
                return false;
            }
            if (!end_map()) return false;
            out = JsonValue(std::move(obj));
            return true;
        }
        default:
            break;
    }
    JsonNumber n;
    if (c == '-') {
        std::size_t start = i_;
        ++i_;
        if (!parse_integer(false, start, n)) return false;
    } else if (is_digit(c)) {
        if (!parse_integer(true, i_, n)) return false;
    } else {
        return fail_syntax(JsonSyntax::ExpectedSomeValue, true);
    }
    switch (n.kind) {
        case JsonNumber::Kind::U64:
            out = JsonValue(n.u);
            break;
        case JsonNumber::Kind::I64:
            out = JsonValue(n.i);
            break;
        case JsonNumber::Kind::F64:
            out = JsonValue(n.f);
            break;
    }
    return true;
}

bool JsonReader::skip_value() {
    return scan_value(true);
}

bool JsonReader::scan_value(bool check_range) {
    // Iterative, so that any depth is skipped without recursion; `stack` holds the open brackets
    // outside the innermost one.
    std::string stack;
    int enclosing = 0;
    for (;;) {
        int c = peek_ws();
        if (c < 0) return fail_syntax(JsonSyntax::EofWhileParsingValue, true);
        int frame = 0;
        switch (c) {
            case 'n':
                ++i_;
                if (!parse_ident("ull")) return false;
                break;
            case 't':
                ++i_;
                if (!parse_ident("rue")) return false;
                break;
            case 'f':
                ++i_;
                if (!parse_ident("alse")) return false;
                break;
            case '-':
                ++i_;
                if (!ignore_number(i_ - 1, check_range)) return false;
                break;
            case '"':
                ++i_;
                if (!ignore_str()) return false;
                break;
            case '[':
            case '{':
                if (enclosing != 0) stack.push_back(static_cast<char>(enclosing));
                enclosing = 0;
                ++i_;
                frame = c;
                break;
            default:
                if (is_digit(c)) {
                    if (!ignore_number(i_, check_range)) return false;
                    break;
                }
                // Only a comma leads here with the bracket of the enclosing array next.
                if (c == ']' && enclosing == '[') return fail_syntax(JsonSyntax::TrailingComma, true);
                return fail_syntax(JsonSyntax::ExpectedSomeValue, true);
        }
        bool accept_comma;
        if (frame != 0) {
            accept_comma = false;
        } else if (enclosing != 0) {
            accept_comma = true;
            frame = enclosing;
            enclosing = 0;
        } else if (!stack.empty()) {
            accept_comma = true;
            frame = static_cast<unsigned char>(stack.back());
            stack.pop_back();
        } else {
            return true;
        }
        for (;;) {
            c = peek_ws();
            if (c == ',' && accept_comma) {
                ++i_;
                break;
            }
            if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
                ++i_;
                if (stack.empty()) return true;
                frame = static_cast<unsigned char>(stack.back());
                stack.pop_back();
                accept_comma = true;
                continue;
            }
            if (c >= 0) {
                if (accept_comma)
                    return fail_syntax(frame == '[' ? JsonSyntax::ExpectedListCommaOrEnd
                                                    : JsonSyntax::ExpectedObjectCommaOrEnd,
                                       true);
                break;
            }
            return fail_syntax(
                frame == '[' ? JsonSyntax::EofWhileParsingList : JsonSyntax::EofWhileParsingObject, true);
        }
        if (frame == '{') {
            c = peek_ws();
            if (c == '"') {
                ++i_;
            } else if (c == '}') {
                // Only a comma leads here with a closing brace next.
                return fail_syntax(JsonSyntax::TrailingComma, true);
            } else if (c >= 0) {
                return fail_syntax(JsonSyntax::KeyMustBeAString, true);
            } else {
                return fail_syntax(JsonSyntax::EofWhileParsingObject, true);
            }
            if (!ignore_str()) return false;
            c = peek_ws();
            if (c == ':') {
                ++i_;
            } else if (c >= 0) {
                return fail_syntax(JsonSyntax::ExpectedColon, true);
            } else {
                return fail_syntax(JsonSyntax::EofWhileParsingObject, true);
            }
        }
        enclosing = frame;
    }
}

bool JsonReader::read_raw(std::string_view& out) {
    peek_ws();
    std::size_t start = i_;
    if (!scan_value(false)) return false;
    out = std::string_view(reinterpret_cast<const char*>(p_ + start), i_ - start);
    return true;
}

}  // namespace harlune
