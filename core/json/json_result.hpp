#pragma once
// A record read from JSON, or the reader's error. Refusals are values: no reader throws.
#include <cassert>
#include <utility>
#include <variant>

#include "core/json/json_error.hpp"

namespace harlune {

template <class T>
class JsonResult {
   public:
    JsonResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    JsonResult(JsonError error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Precondition for value(), *, ->: ok(). For error(): !ok().
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const JsonError& error() const& { return std::get<1>(v_); }
    JsonError&& error() && { return std::get<1>(std::move(v_)); }

   private:
    std::variant<T, JsonError> v_;
};

}  // namespace harlune
