#pragma once
// A strict pull reader over the bytes of one JSON text, from which typed records are read directly
// (no intermediate tree). It is the one place that knows the syntax, the error texts and the rules
// for where an error's position points.
//
// Protocol: every reading call returns true on success. On failure it returns false and the reader
// holds the error (take_error()); the caller returns false at once, up to the top, and reads nothing
// more. The first fault ends the reading.
//
// Positions. Each error names one byte; its position is the line of that byte and its column, the
// count of bytes of that line up to and including it. Syntax faults are positioned where they are
// found. Data faults (wrong type, out of range, duplicate, missing, length) are created without a
// position by fail_data(); the typed readers below position them at the last byte consumed when they
// return (fix_position), exactly as a nested record fixes its own faults before its parent sees them.
//
// Nesting: each text starts with a depth budget of 128; entering an array or object that is read
// (not skipped) takes one; the container that would take the last one fails with
// "recursion limit exceeded" at its opening byte. So 127 levels are read.
//
// Not thread-safe; one reader per text. The text must outlive the reader and every view it returns.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/json_error.hpp"
#include "core/json/json_messages.hpp"
#include "core/json/json_value.hpp"

namespace harlune {

// A number as the syntax gives it: a non-negative integer up to u64 max is U64, a negative integer
// from i64 min is I64, every other number (fraction, exponent, -0, beyond those ranges) is F64.
struct JsonNumber {
    enum class Kind : std::uint8_t { U64, I64, F64 } kind = Kind::U64;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;

    std::string unexpected() const;  // "integer `5`", "floating point `1.0`"
};

// State of one array or object being walked (first element or member still to come).
struct JsonSeqState {
    bool first = true;
};
struct JsonMapState {
    bool first = true;
};

class JsonReader {
  public:
    explicit JsonReader(std::string_view text)
        : p_(reinterpret_cast<const unsigned char*>(text.data())), len_(text.size()) {}

    JsonReader(const JsonReader&) = delete;
    JsonReader& operator=(const JsonReader&) = delete;

    // ---- Cursor -------------------------------------------------------------------------------
    // Skips white space (space, tab, line feed, carriage return) and returns the next byte without
    // consuming it, or -1 at the end of the text.
    int peek_ws() {
        while (i_ < len_) {
            unsigned char c = p_[i_];
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
            ++i_;
        }
        return -1;
    }
    // Consumes the byte peek_ws() returned.
    void eat() { ++i_; }
    // Offset of the next byte to be read.
    std::size_t offset() const { return i_; }
    std::string_view text() const { return {reinterpret_cast<const char*>(p_), len_}; }

    // ---- Errors -------------------------------------------------------------------------------
    // A syntax fault positioned at the last byte consumed (at_peek false) or at the next byte
    // (at_peek true, capped at the end of the text). Returns false.
    bool fail_syntax(JsonSyntax code, bool at_peek);
    // A data fault without a position yet. Returns false.
    bool fail_data(std::string message);
    // Positions an error that has none at the last byte consumed. Idempotent.
    void fix_position();
    bool failed() const { return has_error_; }
    // The error with its line and column resolved. Precondition: failed().
    JsonError take_error();

    // ---- Containers (the building blocks of record readers) -------------------------------------
    // Precondition: peek_ws() returned '[' or '{'. Takes one level of nesting and consumes the byte;
    // fails with "recursion limit exceeded" positioned at that byte.
    bool enter();
    // Gives the level back after the container's content was read.
    void leave() { ++depth_; }

    // Before each array element: consumes the separating comma. `has` is false (nothing consumed)
    // when the closing bracket is next. Faults: "expected `,` or `]`", "EOF while parsing a list",
    // "trailing comma", "EOF while parsing a value".
    bool seq_next(JsonSeqState& st, bool& has);
    // Before each object member: consumes the separating comma and reads the key (escapes decoded,
    // surrogates checked). `has` is false (nothing consumed) when the closing brace is next. `key`
    // stays valid until the next string is read.
    bool map_next_key(JsonMapState& st, bool& has, std::string_view& key);
    // The colon between a key and its value.
    bool map_colon();
    // After the content: the closing bracket or brace. After a record's last field, a comma followed
    // by an element gives "trailing characters", by the bracket "trailing comma", by the end of the
    // text "EOF while parsing a list"; any other byte gives "expected `,` or `]`".
    bool end_seq();
    bool end_map();
    // After a failure inside a container: consumes white space and a closing bracket or brace that
    // follows, nothing else, so that fix_position() then names the closing byte, or else the last
    // byte of the failed value or of the white space after it.
    void end_seq_after_error();
    void end_map_after_error();

    // Only white space may follow the value: else "trailing characters" at the first other byte.
    bool finish();

    // ---- Typed values ---------------------------------------------------------------------------
    // Integers: a JSON integer within [0, max]. Negative or above max: "invalid value: integer `n`,
    // expected {expected}"; a float (fraction, exponent, -0, beyond the 64-bit ranges) or any other
    // value: "invalid type: ..., expected {expected}".
    bool read_u64(std::uint64_t& out, std::uint64_t max = UINT64_MAX, std::string_view expected = "u64");
    bool read_u32(std::uint32_t& out);
    bool read_u8(std::uint8_t& out);
    // A JSON string, escapes decoded; anything else: "invalid type: ..., expected {expected}".
    bool read_string(std::string& out, std::string_view expected = "a string");
    // As read_string, but the text is a view valid until the next string is read.
    bool read_string_view(std::string_view& out, std::string_view expected = "a string");
    // true or false; anything else: "invalid type: ..., expected a boolean".
    bool read_bool(bool& out);
    // The prefix of an optional value: when the next value is null it is consumed and is_null set;
    // otherwise nothing is consumed and the caller reads the inner value.
    bool read_null(bool& is_null);
    // Any JSON value, built as a JsonValue (nesting counted).
    bool read_value(JsonValue& out);
    // Any JSON value, checked and skipped without building it; its nesting is not counted and its
    // strings are not decoded (so surrogate escapes are not checked). A number beyond the double
    // range fails as it does when read.
    bool skip_value();
    // As skip_value after white space, returning the value's exact bytes (first to last byte);
    // numbers are only matched, so one beyond the double range is kept as written.
    bool read_raw(std::string_view& out);

    // A list: a JSON array whose elements `elem(*this)` reads one by one; anything else:
    // "invalid type: ..., expected a sequence". Positions its own faults.
    template <class Elem>
    bool read_seq(Elem&& elem) {
        int c = peek_ws();
        if (c < 0) return fail_syntax(JsonSyntax::EofWhileParsingValue, true);
        if (c != '[') return fail_invalid_type("a sequence");
        if (!enter()) return false;
        JsonSeqState st;
        bool ok = true;
        for (;;) {
            bool has = false;
            if (!seq_next(st, has)) {
                ok = false;
                break;
            }
            if (!has) break;
            if (!elem(*this)) {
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
        return true;
    }

    // The value at the cursor is not of the expected type: reads it whole enough to name it
    // (strings and numbers consumed, arrays and objects not) and fails with
    // "invalid type: {found}, expected {expected}", positioned. A byte that starts no value gives
    // "expected value" instead.
    bool fail_invalid_type(std::string_view expected);

  private:
    int peek_or_null() const { return i_ < len_ ? p_[i_] : 0; }
    bool parse_ident(const char* rest);
    bool parse_str(std::string_view& out);
    bool parse_escape();
    bool decode_hex_escape(std::uint32_t& out);
    bool ignore_str();
    bool ignore_escape();
    // Scans a number whose first byte (the minus, if any) is at `start`; the cursor is past the
    // minus. With check_range, a number beyond the double range fails with "number out of range".
    bool ignore_number(std::size_t start, bool check_range);
    bool scan_value(bool check_range);
    bool parse_integer(bool positive, std::size_t start, JsonNumber& out);
    bool parse_float_tail(bool positive, std::size_t start, JsonNumber& out);
    bool parse_value_inner(JsonValue& out);
    void set_error(std::string message, bool positioned, std::size_t offset);

    const unsigned char* p_;
    std::size_t len_;
    std::size_t i_ = 0;
    int depth_ = 128;
    std::string scratch_;

    bool has_error_ = false;
    bool error_positioned_ = false;
    std::size_t error_offset_ = 0;  // the position is that of the byte at error_offset_ - 1
    std::string error_message_;
};

}  // namespace harlune
