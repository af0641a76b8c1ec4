/*
 * Builds the meta object journaled with each entry of a request: the line's n, hash, source label
 * and handling time. unit_meta adds the count of the unit's remaining entries and a deposit's
 * admission record.
 */
#include "core/engine/request_meta.hpp"

#include <string>

namespace harlune {

JsonValue request_meta(std::uint64_t n, std::string_view src, std::string_view hash, std::uint64_t ts) {
    JsonValue::Object meta;
    meta.emplace("hash", JsonValue(hash));
    meta.emplace("n", JsonValue(n));
    meta.emplace("src", JsonValue(src));
    meta.emplace("ts", JsonValue(ts));
    return JsonValue(std::move(meta));
}

JsonValue unit_meta(std::uint64_t n, std::string_view src, std::string_view hash, std::uint64_t ts,
                    std::uint64_t more, std::string_view admit) {
    // as_object is valid here because request_meta always returns an object.
    JsonValue meta = request_meta(n, src, hash, ts);
    JsonValue::Object& members = meta.as_object();
    if (more > 0) members.emplace("more", JsonValue(more));
    if (!admit.empty()) members.emplace("admit", JsonValue(admit));
    return meta;
}

}  // namespace harlune
