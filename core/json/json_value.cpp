#include "core/json/json_value.hpp"

namespace harlune {

JsonValue::JsonValue(std::int64_t n) {
    if (n >= 0) {
        v_ = static_cast<std::uint64_t>(n);
    } else {
        v_ = n;
    }
}

const JsonValue* JsonValue::find(std::string_view key) const {
    if (!is_object()) return nullptr;
    const auto& o = as_object();
    auto it = o.find(key);
    return it == o.end() ? nullptr : &it->second;
}

JsonValue* JsonValue::find(std::string_view key) {
    if (!is_object()) return nullptr;
    auto& o = as_object();
    auto it = o.find(key);
    return it == o.end() ? nullptr : &it->second;
}

void JsonValue::set(std::string key, JsonValue value) { as_object().insert_or_assign(std::move(key), std::move(value)); }

}  // namespace harlune
