#include "core/config/toml_found.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/util/unicode_text.hpp"

namespace harlune {

namespace {

// Characters shown as \u{..}: controls, separators and format characters that would not print, private
// use and non-characters.
bool shown_escaped(char32_t c) {
    // `(c & 0xFFFE) == 0xFFFE` catches the last two code points of every plane, such as U+FFFE and
    // U+1FFFF. `c >= 0xF0000` covers the two supplementary private use planes.
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x34F || c == 0x61C || c == 0x180E ||
           (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
           c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000 ||
           (c & 0xFFFE) == 0xFFFE;
}

// The letter of the backslash escape that stands for `c`, or 0.
char short_escape(char32_t c) {
    // The explicit length 6 keeps the trailing NUL inside both views, so '\0' pairs with the
    // letter '0'. The `c < 0x80` guard stops a wide code point, such as U+0109, from being
    // truncated to a char that matches a tab.
    static constexpr std::string_view kFrom("\t\r\n\\\"\0", 6);
    static constexpr std::string_view kLetter("trn\\\"0", 6);
    const std::size_t i = c < 0x80 ? kFrom.find(static_cast<char>(c)) : std::string_view::npos;
    return i == std::string_view::npos ? '\0' : kLetter[i];
}

}  // namespace

std::string quoted_debug(std::string_view s) {
    std::string out = "\"";
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t len = 1;
        const auto cp = text::decode_utf8(s, pos, len);
        // An undecodable sequence is treated as U+FFFD.
        const char32_t c = cp.value_or(0xFFFD);
        if (const char letter = short_escape(c)) {
            out += '\\';
            out += letter;
        } else if (shown_escaped(c)) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
            out += buf;
        } else if (cp) {
            out.append(s.substr(pos, len));
        } else {
            // An invalid sequence is written as the encoded replacement character, never as its
            // raw bytes, so the message stays valid UTF-8.
            text::append_utf8(out, c);
        }
        pos += len;
    }
    out += "\"";
    return out;
}

std::string float_text(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    char buf[64];
    // `to_chars` without a precision gives the shortest digits that read back as `d`, which is why
    // the result needs no rounding.
    const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));  // "-6.4e+01"
    std::string out;
    std::size_t i = 0;
    if (sci[0] == '-') {
        out += '-';
        i = 1;
    }
    const std::size_t e = sci.find('e');
    std::string digits;
    for (std::size_t k = i; k < e; ++k) {
        if (sci[k] != '.') digits += sci[k];
    }
    int exp = 0;
    // The '+' of a positive exponent is skipped because `from_chars` rejects a leading plus sign.
    std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
    // 64.0 gives "6.4e+01": digits "64", exp 1, point 2 >= n, so "64.0". 0.001 gives "1e-03":
    // point -2, so "0.001". 1.5 gives "1.5e+00": point 1 < 2, so "1.5".
    const int point = exp + 1;  // digits before the decimal point
    const int n = static_cast<int>(digits.size());
    if (point <= 0) {
        out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (point >= n) {
        out += digits + std::string(static_cast<std::size_t>(point - n), '0') + ".0";
    } else {
        out += digits.substr(0, static_cast<std::size_t>(point)) + "." +
               digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

std::string describe_found(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::string:
            return "string " + quoted_debug(node.as_string()->get());
        case toml::node_type::integer:
            return "integer `" + std::to_string(node.as_integer()->get()) + "`";
        case toml::node_type::floating_point:
            return "floating point `" + float_text(node.as_floating_point()->get()) + "`";
        case toml::node_type::boolean:
            return std::string("boolean `") + (node.as_boolean()->get() ? "true" : "false") + "`";
        case toml::node_type::array:
            return "sequence";
        default:  // tables, inline tables and date-times
            return "map";
    }
}

}  // namespace harlune
