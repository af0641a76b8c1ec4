#pragma once
// A dynamic JSON value (free data such as an entry's meta, answers, reports).
//
// Objects keep their members ordered by key in ascending byte order (std::string compares its bytes
// as unsigned char); when a text holds a key twice the last occurrence wins. Numbers keep their kind:
// a non-negative integer is U64, a negative integer that fits 64 bits is I64, every other number is
// Double. Integers made from code are normalised the same way (an int64 >= 0 is held as U64), so two
// equal numbers of integer kind always compare equal. Strings hold decoded UTF-8 text.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/json_result.hpp"

namespace harlune {

class JsonValue {
   public:
    using Array = std::vector<JsonValue>;
    using Object = std::map<std::string, JsonValue, std::less<>>;

    // The order is the variant index.
    enum class Type : std::uint8_t { Null, Bool, U64, I64, Double, String, Array, Object };

    JsonValue() = default;  // null
    JsonValue(std::nullptr_t) {}
    JsonValue(bool b) : v_(b) {}
    JsonValue(std::uint64_t n) : v_(n) {}
    JsonValue(std::int64_t n);
    JsonValue(std::uint32_t n) : v_(std::uint64_t{n}) {}
    JsonValue(int n) : JsonValue(std::int64_t{n}) {}
    JsonValue(double d) : v_(d) {}
    JsonValue(std::string s) : v_(std::move(s)) {}
    JsonValue(std::string_view s) : v_(std::string(s)) {}
    JsonValue(const char* s) : v_(std::string(s)) {}
    JsonValue(Array a) : v_(std::move(a)) {}
    JsonValue(Object o) : v_(std::move(o)) {}

    static JsonValue array() { return JsonValue(Array{}); }
    static JsonValue object() { return JsonValue(Object{}); }

    Type type() const { return static_cast<Type>(v_.index()); }
    bool is_null() const { return type() == Type::Null; }
    bool is_bool() const { return type() == Type::Bool; }
    bool is_u64() const { return type() == Type::U64; }
    bool is_i64() const { return type() == Type::I64; }
    bool is_double() const { return type() == Type::Double; }
    bool is_number() const { return is_u64() || is_i64() || is_double(); }
    bool is_string() const { return type() == Type::String; }
    bool is_array() const { return type() == Type::Array; }
    bool is_object() const { return type() == Type::Object; }

    // Accessors; precondition: the value has that type.
    bool as_bool() const { return std::get<bool>(v_); }
    std::uint64_t as_u64() const { return std::get<std::uint64_t>(v_); }
    std::int64_t as_i64() const { return std::get<std::int64_t>(v_); }
    double as_double() const { return std::get<double>(v_); }
    const std::string& as_string() const { return std::get<std::string>(v_); }
    std::string& as_string() { return std::get<std::string>(v_); }
    const Array& as_array() const { return std::get<Array>(v_); }
    Array& as_array() { return std::get<Array>(v_); }
    const Object& as_object() const { return std::get<Object>(v_); }
    Object& as_object() { return std::get<Object>(v_); }

    // The member `key` of an object; nullptr when absent or when this is not an object.
    const JsonValue* find(std::string_view key) const;
    JsonValue* find(std::string_view key);
    // Sets member `key` of an object, replacing an existing one. Precondition: is_object().
    void set(std::string key, JsonValue value);

    bool operator==(const JsonValue& other) const { return v_ == other.v_; }

   private:
    std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> v_;
};

// Reads a whole text as one JSON value by the common reading rules: white space around it allowed,
// anything else after it is "trailing characters"; nesting is limited to 127 levels. Errors carry
// " at line {} column {}" positions.
JsonResult<JsonValue> parse_json_value(std::string_view text);

}  // namespace harlune
