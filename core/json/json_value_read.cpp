/*
 * Implements JsonValueSource's typed reads over one parsed value. Each read checks the value's
 * type, copies the value out on a match, or else stores an unpositioned message in the caller's
 * JsonError through fail_data and returns false.
 */
#include "core/json/json_value_read.hpp"

namespace harlune {

bool JsonValueSource::fail_data(std::string message) {
    *err_ = JsonError{std::move(message)};
    return false;
}

bool JsonValueSource::read_u64(std::uint64_t& out, std::uint64_t max, std::string_view expected) {
    switch (v_->type()) {
        case JsonValue::Type::U64:
            if (v_->as_u64() <= max) {
                out = v_->as_u64();
                return true;
            }
            // A value above max fails as a value error: 300 read as u8 gives "invalid value:
            // integer `300`, expected u8".
            return fail_data(msg_invalid_value(unexpected_unsigned(v_->as_u64()), expected));
        case JsonValue::Type::I64:
            // A value is stored as I64 only when it is negative, so it is always out of range for
            // an unsigned read.
            return fail_data(msg_invalid_value(unexpected_signed(v_->as_i64()), expected));
        default:
            // Doubles land here too, so even 1.0 is an invalid type rather than an invalid value.
            return fail_data(msg_invalid_type(unexpected_value(*v_), expected));
    }
}

bool JsonValueSource::read_u32(std::uint32_t& out) {
    std::uint64_t v = 0;
    // read_u32 and read_u8 narrow through read_u64, which checks the bound and supplies the type
    // name used in messages, so the casts below cannot truncate.
    if (!read_u64(v, UINT32_MAX, "u32")) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

bool JsonValueSource::read_u8(std::uint8_t& out) {
    std::uint64_t v = 0;
    if (!read_u64(v, UINT8_MAX, "u8")) return false;
    out = static_cast<std::uint8_t>(v);
    return true;
}

bool JsonValueSource::read_string(std::string& out, std::string_view expected) {
    if (!v_->is_string()) return fail_data(msg_invalid_type(unexpected_value(*v_), expected));
    out = v_->as_string();
    return true;
}

bool JsonValueSource::read_bool(bool& out) {
    if (!v_->is_bool()) return fail_data(msg_invalid_type(unexpected_value(*v_), "a boolean"));
    out = v_->as_bool();
    return true;
}

}  // namespace harlune
