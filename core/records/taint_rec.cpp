/*
 * Converts a taint record between an already parsed JsonValue and TaintRec. Reading accepts an
 * array matched by position or an object matched by key, both through read_field with the index in
 * kKeys order. Errors carry no position and come from fault.
 */
#include "core/records/taint_rec.hpp"

#include <array>
#include <optional>
#include <string_view>

#include "core/json/json_messages.hpp"

namespace harlune {

namespace {

constexpr std::string_view kExpecting = "struct TaintRec";
constexpr std::string_view kElements = "struct TaintRec with 5 elements";

JsonError fault(std::string message) {
    return JsonError{std::move(message), false, 0, 0};
}

// An unsigned integer field of at most `max`; `expected` is "u8" or "u64".
std::optional<JsonError> read_unsigned(const JsonValue& v, std::uint64_t max, std::string_view expected,
                                       std::uint64_t& out) {
    // Unsigned values are tested against `max` first, so a u8 field given 300 reports an invalid
    // value of 300, expected u8.
    if (v.is_u64()) {
        if (v.as_u64() > max) return fault(msg_invalid_value(unexpected_unsigned(v.as_u64()), expected));
        out = v.as_u64();
        return std::nullopt;
    }
    // Signed values report an invalid value; every other kind reports an invalid type.
    if (v.is_i64()) return fault(msg_invalid_value(unexpected_signed(v.as_i64()), expected));
    return fault(msg_invalid_type(unexpected_value(v), expected));
}

std::optional<JsonError> read_text(const JsonValue& v, std::string& out) {
    if (!v.is_string()) return fault(msg_invalid_type(unexpected_value(v), "a string"));
    out = v.as_string();
    return std::nullopt;
}

// Field i in declaration order: ts, player, asset, milli, reason.
std::optional<JsonError> read_field(std::size_t i, const JsonValue& v, TaintRec& rec) {
    std::uint64_t n = 0;
    switch (i) {
        case 0:
            return read_unsigned(v, UINT64_MAX, "u64", rec.ts);
        case 1:
            return read_text(v, rec.player);
        case 2:
            if (auto e = read_unsigned(v, 255, "u8", n)) return e;
            rec.asset = static_cast<std::uint8_t>(n);
            return std::nullopt;
        case 3:
            return read_unsigned(v, UINT64_MAX, "u64", rec.milli);
        default:
            return read_text(v, rec.reason);
    }
}

constexpr std::array<std::string_view, 5> kKeys = {"ts", "player", "asset", "milli", "reason"};

}  // namespace

JsonResult<TaintRec> taint_rec_from_json(const JsonValue& value) {
    TaintRec rec;
    if (value.is_array()) {
        const JsonValue::Array& a = value.as_array();
        for (std::size_t i = 0; i < kKeys.size(); ++i) {
            // The first missing index is the reported length, e.g. a three-element array gives
            // length 3 against "struct TaintRec with 5 elements".
            if (i >= a.size()) return fault(msg_invalid_length(i, kElements));
            if (auto e = read_field(i, a[i], rec)) return *e;
        }
        // Checked only after all five fields read, so a bad value among them wins over the extra
        // length.
        if (a.size() > kKeys.size()) return fault(msg_invalid_length(a.size(), "fewer elements in array"));
        return rec;
    }
    if (value.is_object()) {
        // Members are met in the object's key order; unknown keys are skipped.
        std::array<bool, 5> seen{};
        // Each key is compared against every name in kKeys; a read fault returns at once, and
        // missing keys are reported afterwards in kKeys order, so a type fault wins over a missing
        // key.
        for (const auto& [key, member] : value.as_object()) {
            for (std::size_t i = 0; i < kKeys.size(); ++i) {
                if (key != kKeys[i]) continue;
                if (auto e = read_field(i, member, rec)) return *e;
                seen[i] = true;
            }
        }
        for (std::size_t i = 0; i < kKeys.size(); ++i) {
            if (!seen[i]) return fault(msg_missing_field(kKeys[i]));
        }
        return rec;
    }
    return fault(msg_invalid_type(unexpected_value(value), kExpecting));
}

JsonValue taint_rec_to_json(const TaintRec& rec) {
    JsonValue out = JsonValue::object();
    // The asset is widened to u64 here; reading it back checks it against 255.
    out.set("asset", JsonValue(std::uint64_t{rec.asset}));
    out.set("milli", JsonValue(rec.milli));
    out.set("player", JsonValue(rec.player));
    out.set("reason", JsonValue(rec.reason));
    out.set("ts", JsonValue(rec.ts));
    return out;
}

}  // namespace harlune
