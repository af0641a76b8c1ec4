/*
 * Implements the life cycle and comparison of JsonValue's tagged union. destroy() runs the
 * destructor of whichever member is active and resets the tag to Null. construct_from() builds the
 * member that matches another value's tag in place and sets the tag only afterwards. The copy and
 * move constructors start from Null and let construct_from fill them. Assignment builds a
 * temporary first, then destroys this value and moves the temporary in.
 */
#include "core/json/json_value.hpp"

#include <new>

namespace harlune {

// Integers are normalised by sign: 5 becomes U64, which equals JsonValue(std::uint64_t{5}), while
// -1 becomes I64.
JsonValue::JsonValue(std::int64_t n) noexcept {
    if (n >= 0) {
        t_ = Type::U64;
        u_ = static_cast<std::uint64_t>(n);
    } else {
        t_ = Type::I64;
        i_ = n;
    }
}

// Bool and the numeric members need no destructor. Resetting the tag to Null lets the destructor
// or construct_from run safely afterwards.
void JsonValue::destroy() noexcept {
    switch (t_) {
        case Type::String:
            s_.~basic_string();
            break;
        case Type::Array:
            a_.~Array();
            break;
        case Type::Object:
            o_.~Object();
            break;
        default:
            break;
    }
    t_ = Type::Null;
}

void JsonValue::construct_from(const JsonValue& other) {
    switch (other.t_) {
        case Type::Null:
            break;
        case Type::Bool:
            b_ = other.b_;
            break;
        case Type::U64:
            u_ = other.u_;
            break;
        case Type::I64:
            i_ = other.i_;
            break;
        case Type::Double:
            d_ = other.d_;
            break;
        case Type::String:
            new (&s_) std::string(other.s_);
            break;
        case Type::Array:
            new (&a_) Array(other.a_);
            break;
        case Type::Object:
            new (&o_) Object(other.o_);
            break;
    }
    // The tag is set only after the member is built. If copying a string, array or object throws,
    // the tag stays Null, so the destructor never touches an unbuilt member.
    t_ = other.t_;
}

void JsonValue::construct_from(JsonValue&& other) noexcept {
    switch (other.t_) {
        case Type::Null:
            break;
        case Type::Bool:
            b_ = other.b_;
            break;
        case Type::U64:
            u_ = other.u_;
            break;
        case Type::I64:
            i_ = other.i_;
            break;
        case Type::Double:
            d_ = other.d_;
            break;
        case Type::String:
            new (&s_) std::string(std::move(other.s_));
            break;
        case Type::Array:
            new (&a_) Array(std::move(other.a_));
            break;
        case Type::Object:
            new (&o_) Object(std::move(other.o_));
            break;
    }
    t_ = other.t_;
}

JsonValue::JsonValue(const JsonValue& other) : t_(Type::Null) {
    construct_from(other);
}

JsonValue::JsonValue(JsonValue&& other) noexcept : t_(Type::Null) {
    construct_from(std::move(other));
}

JsonValue& JsonValue::operator=(const JsonValue& other) {
    if (this != &other) {
        JsonValue copy(other);  // copy first: `other` may live inside this value
        // This value is destroyed only after the copy succeeded, so a throwing copy leaves it
        // unchanged.
        destroy();
        construct_from(std::move(copy));
    }
    return *this;
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
    if (this != &other) {
        JsonValue moved(std::move(other));  // `other` may live inside this value
        destroy();
        construct_from(std::move(moved));
    }
    return *this;
}

bool JsonValue::operator==(const JsonValue& other) const {
    // Values of different kinds are never equal, so U64 0 differs from Double 0.0.
    if (t_ != other.t_) return false;
    switch (t_) {
        case Type::Null:
            return true;
        case Type::Bool:
            return b_ == other.b_;
        case Type::U64:
            return u_ == other.u_;
        case Type::I64:
            return i_ == other.i_;
        case Type::Double:
            // Plain double comparison applies: 0.0 equals -0.0 here, and a NaN equals nothing, not
            // even itself.
            return d_ == other.d_;
        case Type::String:
            return s_ == other.s_;
        case Type::Array:
            return a_ == other.a_;
        case Type::Object:
            return o_ == other.o_;
    }
    return false;
}

const JsonValue* JsonValue::find(std::string_view key) const {
    if (!is_object()) return nullptr;
    // The transparent std::less<> comparator lets a string_view key be looked up without building
    // a std::string.
    auto it = o_.find(key);
    return it == o_.end() ? nullptr : &it->second;
}

JsonValue* JsonValue::find(std::string_view key) {
    if (!is_object()) return nullptr;
    auto it = o_.find(key);
    return it == o_.end() ? nullptr : &it->second;
}

void JsonValue::set(std::string key, JsonValue value) {
    // as_object() aborts when this is not an object. An existing member with the same key is
    // replaced.
    as_object().insert_or_assign(std::move(key), std::move(value));
}

}  // namespace harlune
