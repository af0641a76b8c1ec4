#include "core/json/json_write.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace harlune {

namespace {

// 0: copy unchanged; otherwise the escape letter, or 'u' for the \u00XX form.
constexpr auto kEscape = [] {
    struct Table {
        char c[256];
    } t{};
    for (int i = 0; i < 0x20; ++i) t.c[i] = 'u';
    t.c[0x08] = 'b';
    t.c[0x09] = 't';
    t.c[0x0A] = 'n';
    t.c[0x0C] = 'f';
    t.c[0x0D] = 'r';
    t.c[static_cast<unsigned char>('"')] = '"';
    t.c[static_cast<unsigned char>('\\')] = '\\';
    return t;
}();

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    const char* p = s.data();
    const char* end = p + s.size();
    const char* run = p;
    for (; p != end; ++p) {
        char e = kEscape.c[static_cast<unsigned char>(*p)];
        if (e == 0) continue;
        out.append(run, p);
        out.push_back('\\');
        out.push_back(e);
        if (e == 'u') {
            unsigned char b = static_cast<unsigned char>(*p);
            out.append("00", 2);
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0xF]);
        }
        run = p + 1;
    }
    out.append(run, end);
    out.push_back('"');
}

void append_json_key(std::string& out, std::string_view key) {
    append_json_string(out, key);
    out.push_back(':');
}

void append_json_u64(std::string& out, std::uint64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void append_json_i64(std::string& out, std::int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void append_json_double(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out.append("null");
        return;
    }
    if (v == 0) {
        out.append(std::signbit(v) ? "-0.0" : "0.0");
        return;
    }
    // Shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)XX.
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    bool negative = sci.front() == '-';
    if (negative) sci.remove_prefix(1);
    std::size_t epos = sci.find('e');
    std::string_view mant = sci.substr(0, epos);
    int exp = 0;
    std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
    char digits[20];
    std::size_t nd = 0;
    for (char c : mant)
        if (c != '.') digits[nd++] = c;

    if (negative) out.push_back('-');
    if (exp >= -5 && exp <= 15) {
        if (exp < 0) {
            out.append("0.");
            out.append(static_cast<std::size_t>(-exp - 1), '0');
            out.append(digits, nd);
        } else {
            std::size_t int_digits = static_cast<std::size_t>(exp) + 1;
            if (nd <= int_digits) {
                out.append(digits, nd);
                out.append(int_digits - nd, '0');
                out.append(".0");
            } else {
                out.append(digits, int_digits);
                out.push_back('.');
                out.append(digits + int_digits, nd - int_digits);
            }
        }
        return;
    }
    out.push_back(digits[0]);
    if (nd > 1) {
        out.push_back('.');
        out.append(digits + 1, nd - 1);
    }
    out.push_back('e');
    out.push_back(exp < 0 ? '-' : '+');
    append_json_u64(out, static_cast<std::uint64_t>(exp < 0 ? -exp : exp));
}

void append_json(std::string& out, const JsonValue& v) {
    switch (v.type()) {
        case JsonValue::Type::Null:
            out.append("null");
            return;
        case JsonValue::Type::Bool:
            out.append(v.as_bool() ? "true" : "false");
            return;
        case JsonValue::Type::U64:
            append_json_u64(out, v.as_u64());
            return;
        case JsonValue::Type::I64:
            append_json_i64(out, v.as_i64());
            return;
        case JsonValue::Type::Double:
            append_json_double(out, v.as_double());
            return;
        case JsonValue::Type::String:
            append_json_string(out, v.as_string());
            return;
        case JsonValue::Type::Array: {
            out.push_back('[');
            bool first = true;
            for (const auto& e : v.as_array()) {
                if (!first) out.push_back(',');
                first = false;
                append_json(out, e);
            }
            out.push_back(']');
            return;
        }
        case JsonValue::Type::Object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [k, e] : v.as_object()) {
                if (!first) out.push_back(',');
                first = false;
                append_json_key(out, k);
                append_json(out, e);
            }
            out.push_back('}');
            return;
        }
    }
}

std::string canonical_json(const JsonValue& v) {
    std::string out;
    append_json(out, v);
    return out;
}

}  // namespace harlune
