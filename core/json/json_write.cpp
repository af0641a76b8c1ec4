/*
 * Writes JSON values as compact text into a string the caller owns. append_json walks a JsonValue
 * recursively: scalars go to the typed appenders, and arrays and objects get their brackets and
 * separators. canonical_json runs the same walk into a fresh buffer. Escaping is driven by
 * kEscape, a 256-entry table built at compile time that gives each byte its escape letter or zero.
 * append_json_string copies the runs of unescaped bytes in bulk.
 */
#include "core/json/json_write.hpp"

#include <charconv>
#include <cmath>

#include "core/json/double_text.hpp"

namespace harlune {

namespace {

// 0: copy unchanged; otherwise the escape letter, or 'u' for the \u00XX form.
constexpr auto kEscape = [] {
    // The array is wrapped in a struct because a plain C array cannot be returned from the lambda.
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
    // run marks the first byte not yet copied, so a stretch of plain bytes is appended in one call
    // when an escape is met or at the end.
    const char* run = p;
    for (; p != end; ++p) {
        // The cast makes bytes 0x80 and above index 128 to 255 instead of going negative; those
        // entries are zero, so the bytes pass through unchanged.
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
    // 24 bytes covers the longest output: 20 digits for UINT64_MAX, or a sign and 19 digits for
    // INT64_MIN. to_chars therefore cannot run out of room, and r.ptr ends the digits.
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
    append_double_text(out, v, true);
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
                // first puts a comma before every element except the first, so an empty array
                // comes out as [].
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
            // Members are written in the order as_object() yields them; this function does no
            // sorting itself.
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
