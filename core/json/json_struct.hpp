#pragma once
// Reading a record (a fixed list of named fields) from a JSON object or array, by the rules every
// record of the system shares:
//
// - Object form: members in any order; a key is compared byte for byte after its escapes are
//   decoded; a key naming no field has its value skipped (checked, not built, nesting not counted),
//   any number of times; a field given twice fails with "duplicate field `{}`" as soon as its second
//   key is read; at the closing brace the first absent Required field, in declaration order, fails
//   with "missing field `{}`".
// - Array form: element i is field i. When the array ends before a Required or Optional field:
//   "invalid length {i}, expected {length_expected}"; Defaulted fields may be missing from the end.
//   An element after the last field gives "trailing characters".
// - Anything else: "invalid type: {found}, expected {expected}".
//
// Fields left absent keep whatever the caller put in the record beforehand, so the caller
// initialises defaults (and none for optional fields) before reading.
//
// The field reader `read_field(reader, index)` reads the value of field `index` with the typed
// readers of JsonReader (read_u64, read_string, read_null + inner, read_value, read_raw, a nested
// read_struct, ...) and returns false on failure. Nested records position their own faults.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json/json_reader.hpp"

namespace harlune {

enum class Presence : std::uint8_t {
    Required,   // object without the key: "missing field"; array form: the element must be there
    Defaulted,  // absent gives the default, also at the end of an array
    Optional,   // object without the key gives none; array form: the element must be there (null ok)
};

struct FieldSpec {
    std::string_view name;
    Presence presence;
};

struct StructShape {
    std::string_view expected;         // "struct Entry"
    std::string_view length_expected;  // "struct Entry with 6 elements"
    const FieldSpec* fields;
    std::size_t count;  // at most 64
};

// Index of the field named `key`, or count when none.
inline std::size_t find_field(const StructShape& shape, std::string_view key) {
    for (std::size_t i = 0; i < shape.count; ++i)
        if (shape.fields[i].name == key) return i;
    return shape.count;
}

template <class ReadField>
bool read_struct_fields_seq(JsonReader& r, const StructShape& shape, ReadField& read_field) {
    JsonSeqState st;
    for (std::size_t i = 0; i < shape.count; ++i) {
        bool has = false;
        if (!r.seq_next(st, has)) return false;
        if (!has) {
            if (shape.fields[i].presence == Presence::Defaulted) continue;
            return r.fail_data(msg_invalid_length(i, shape.length_expected));
        }
        if (!read_field(r, i)) return false;
    }
    return true;
}

template <class ReadField>
bool read_struct_fields_map(JsonReader& r, const StructShape& shape, ReadField& read_field) {
    std::uint64_t seen = 0;
    JsonMapState st;
    for (;;) {
        bool has = false;
        std::string_view key;
        if (!r.map_next_key(st, has, key)) return false;
        if (!has) break;
        std::size_t idx = find_field(shape, key);
        if (idx == shape.count) {
            if (!r.map_colon() || !r.skip_value()) return false;
            continue;
        }
        std::uint64_t bit = std::uint64_t{1} << idx;
        if (seen & bit) return r.fail_data(msg_duplicate_field(shape.fields[idx].name));
        seen |= bit;
        if (!r.map_colon()) return false;
        if (!read_field(r, idx)) return false;
    }
    for (std::size_t i = 0; i < shape.count; ++i) {
        if (!(seen & (std::uint64_t{1} << i)) && shape.fields[i].presence == Presence::Required)
            return r.fail_data(msg_missing_field(shape.fields[i].name));
    }
    return true;
}

// Reads one record at the cursor. On failure the error is positioned: data faults at the byte
// consumed last once the record's closing bracket or brace (or what stands in its place) was
// looked at, as the position rules require.
template <class ReadField>
bool read_struct(JsonReader& r, const StructShape& shape, ReadField&& read_field) {
    int c = r.peek_ws();
    if (c < 0) return r.fail_syntax(JsonSyntax::EofWhileParsingValue, true);
    if (c == '[') {
        if (!r.enter()) return false;
        bool ok = read_struct_fields_seq(r, shape, read_field);
        r.leave();
        if (!ok) {
            r.end_seq_after_error();
            r.fix_position();
            return false;
        }
        return r.end_seq();
    }
    if (c == '{') {
        if (!r.enter()) return false;
        bool ok = read_struct_fields_map(r, shape, read_field);
        r.leave();
        if (!ok) {
            r.end_map_after_error();
            r.fix_position();
            return false;
        }
        return r.end_map();
    }
    return r.fail_invalid_type(shape.expected);
}

}  // namespace harlune
