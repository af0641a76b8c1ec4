#pragma once
// Reading typed fields and records from an already parsed JsonValue, by the same value rules and
// texts as JsonReader but without positions (a parsed value has no line and column).
//
// Record form (read_struct_from_value), as a parsed value presents it:
// - an object: its members are visited in key order (the order a JsonValue keeps); keys naming no
//   field are skipped; then the first absent Required field in declaration order gives
//   "missing field `{}`";
// - an array: element i is field i; an array that ends before a Required or Optional field gives
//   "invalid length {i}, expected {length_expected}"; more elements than fields give, after the
//   fields were read, "invalid length {len}, expected fewer elements in array";
// - anything else: "invalid type: {found}, expected {expected}".
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/json_error.hpp"
#include "core/json/json_messages.hpp"
#include "core/json/json_struct.hpp"
#include "core/json/json_value.hpp"

namespace harlune {

// One value to read from. Failures store the message in `err` (no position) and return false.
class JsonValueSource {
  public:
    JsonValueSource(const JsonValue& v, JsonError& err) : v_(&v), err_(&err) {}

    const JsonValue& value() const { return *v_; }

    bool read_u64(std::uint64_t& out, std::uint64_t max = UINT64_MAX, std::string_view expected = "u64");
    bool read_u32(std::uint32_t& out);
    bool read_u8(std::uint8_t& out);
    bool read_string(std::string& out, std::string_view expected = "a string");
    bool read_bool(bool& out);
    // Sets is_null when the value is null (the caller then leaves an optional field absent).
    bool read_null(bool& is_null) {
        is_null = v_->is_null();
        return true;
    }
    bool read_value(JsonValue& out) {
        out = *v_;
        return true;
    }
    bool fail_data(std::string message);

  private:
    const JsonValue* v_;
    JsonError* err_;
};

// ReadField: bool(JsonValueSource& src, std::size_t field_index).
template <class ReadField>
bool read_struct_from_value(const JsonValue& v, const StructShape& shape, ReadField&& read_field,
                            JsonError& err) {
    if (v.is_array()) {
        const auto& arr = v.as_array();
        for (std::size_t i = 0; i < shape.count; ++i) {
            if (i >= arr.size()) {
                if (shape.fields[i].presence == Presence::Defaulted) continue;
                err = JsonError{msg_invalid_length(i, shape.length_expected)};
                return false;
            }
            JsonValueSource src(arr[i], err);
            if (!read_field(src, i)) return false;
        }
        if (arr.size() > shape.count) {
            err = JsonError{msg_invalid_length(arr.size(), "fewer elements in array")};
            return false;
        }
        return true;
    }
    if (v.is_object()) {
        std::uint64_t seen = 0;
        for (const auto& [key, member] : v.as_object()) {
            std::size_t idx = find_field(shape, key);
            if (idx == shape.count) continue;
            seen |= std::uint64_t{1} << idx;
            JsonValueSource src(member, err);
            if (!read_field(src, idx)) return false;
        }
        for (std::size_t i = 0; i < shape.count; ++i) {
            if (!(seen & (std::uint64_t{1} << i)) && shape.fields[i].presence == Presence::Required) {
                err = JsonError{msg_missing_field(shape.fields[i].name)};
                return false;
            }
        }
        return true;
    }
    err = JsonError{msg_invalid_type(unexpected_value(v), shape.expected)};
    return false;
}

}  // namespace harlune
