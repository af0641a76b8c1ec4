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
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_result.hpp"

namespace harlune {

class JsonValue {
  public:
    using Array = std::vector<JsonValue>;
    using Object = std::map<std::string, JsonValue, std::less<>>;

    // The order is the variant index.
    enum class Type : std::uint8_t { Null, Bool, U64, I64, Double, String, Array, Object };

    JsonValue() noexcept : t_(Type::Null) {}
    JsonValue(std::nullptr_t) noexcept : t_(Type::Null) {}
    JsonValue(bool b) noexcept : t_(Type::Bool) { b_ = b; }
    JsonValue(std::uint64_t n) noexcept : t_(Type::U64) { u_ = n; }
    JsonValue(std::int64_t n) noexcept;
    JsonValue(std::uint32_t n) noexcept : JsonValue(std::uint64_t{n}) {}
    JsonValue(int n) noexcept : JsonValue(std::int64_t{n}) {}
    JsonValue(double d) noexcept : t_(Type::Double) { d_ = d; }
    JsonValue(std::string s) : t_(Type::String) { new (&s_) std::string(std::move(s)); }
    JsonValue(std::string_view s) : t_(Type::String) { new (&s_) std::string(s); }
    JsonValue(const char* s) : t_(Type::String) { new (&s_) std::string(s); }
    JsonValue(Array a) : t_(Type::Array) { new (&a_) Array(std::move(a)); }
    JsonValue(Object o) : t_(Type::Object) { new (&o_) Object(std::move(o)); }

    JsonValue(const JsonValue& other);
    JsonValue(JsonValue&& other) noexcept;
    JsonValue& operator=(const JsonValue& other);
    JsonValue& operator=(JsonValue&& other) noexcept;
    ~JsonValue() { destroy(); }

    static JsonValue array() { return JsonValue(Array{}); }
    static JsonValue object() { return JsonValue(Object{}); }

    Type type() const { return t_; }
    bool is_null() const { return t_ == Type::Null; }
    bool is_bool() const { return t_ == Type::Bool; }
    bool is_u64() const { return t_ == Type::U64; }
    bool is_i64() const { return t_ == Type::I64; }
    bool is_double() const { return t_ == Type::Double; }
    bool is_number() const { return is_u64() || is_i64() || is_double(); }
    bool is_string() const { return t_ == Type::String; }
    bool is_array() const { return t_ == Type::Array; }
    bool is_object() const { return t_ == Type::Object; }

    // Accessors; precondition (checked, abort otherwise): the value has that type.
    bool as_bool() const { return check(Type::Bool).b_; }
    std::uint64_t as_u64() const { return check(Type::U64).u_; }
    std::int64_t as_i64() const { return check(Type::I64).i_; }
    double as_double() const { return check(Type::Double).d_; }
    const std::string& as_string() const { return check(Type::String).s_; }
    std::string& as_string() { return check(Type::String).s_; }
    const Array& as_array() const { return check(Type::Array).a_; }
    Array& as_array() { return check(Type::Array).a_; }
    const Object& as_object() const { return check(Type::Object).o_; }
    Object& as_object() { return check(Type::Object).o_; }

    // The member `key` of an object; nullptr when absent or when this is not an object.
    const JsonValue* find(std::string_view key) const;
    JsonValue* find(std::string_view key);
    // Sets member `key` of an object, replacing an existing one. Precondition: is_object().
    void set(std::string key, JsonValue value);

    // Same type and equal content (0 and -0.0 are different types; U64 5 equals U64 5).
    bool operator==(const JsonValue& other) const;

  private:
    // Reading a value as the wrong type is a bug in the caller: abort rather than read garbage.
    const JsonValue& check(Type t) const {
        if (t_ != t) std::abort();
        return *this;
    }
    JsonValue& check(Type t) {
        if (t_ != t) std::abort();
        return *this;
    }
    void destroy() noexcept;
    void construct_from(const JsonValue& other);
    void construct_from(JsonValue&& other) noexcept;

    Type t_;
    union {
        bool b_;
        std::uint64_t u_;
        std::int64_t i_;
        double d_;
        std::string s_;
        Array a_;
        Object o_;
    };
};

// Reads a whole text as one JSON value by the common reading rules: white space around it allowed,
// anything else after it is "trailing characters"; nesting is limited to 127 levels. Errors carry
// " at line {} column {}" positions.
JsonResult<JsonValue> parse_json_value(std::string_view text);

}  // namespace harlune
