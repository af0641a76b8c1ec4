#pragma once
// A record read from JSON, or the reader's error. Refusals are values: no reader throws.
#include <cassert>
#include <utility>
#include <optional>

#include "core/json/json_error.hpp"

namespace harlune {

template <class T>
class JsonResult {
   public:
    JsonResult(T value) : value_(std::move(value)) {}
    JsonResult(JsonError error) : error_(std::move(error)) {}

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }

    // Precondition for value(), *, ->: ok(). For error(): !ok().
    T& value() & { return *value_; }
    const T& value() const& { return *value_; }
    T&& value() && { return std::move(*value_); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const JsonError& error() const& { return error_; }
    JsonError&& error() && { return std::move(error_); }

   private:
    std::optional<T> value_;
    JsonError error_;
};

}  // namespace harlune
