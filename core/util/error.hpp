#pragma once
// The daemon's one error value and the result type that carries it.
//
// An `Error` is a message plus the chain of causes under it, outermost first (like a chained error:
// "opening journal" caused by "No such file or directory (os error 2)"). Errors are plain values: they are
// returned, never thrown, and a caller that adds context wraps the error with `context`, which moves the old
// message to the front of the causes. Most errors have no causes; then `message` is all there is.
//
// `Result<T>` holds either a `T` or an `Error` (g++ 12 has no std::expected). It converts implicitly from
// both, so a function returns `value` or `Error{...}` alike. `Result<void>` holds nothing or an `Error`.

#include <cassert>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace harlune {

struct Error {
    std::string message;              // outermost text, shown first
    std::vector<std::string> causes;  // what led to it, outermost first

    Error() = default;
    explicit Error(std::string msg) : message(std::move(msg)) {}
    Error(std::string msg, std::vector<std::string> chain)
        : message(std::move(msg)), causes(std::move(chain)) {}

    // Wraps this error under `outer`: `outer` becomes the message and the old message the first cause.
    Error context(std::string outer) const&;
    Error context(std::string outer) &&;

    // The form printed when start-up fails: the message and, when there are causes, a blank line,
    // "Caused by:" and the causes, one indented line each ("    {}" for one cause, "    {i}: {}" for more).
    std::string debug_form() const;

    bool operator==(const Error&) const = default;
};

template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}      // NOLINT: implicit by design
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit by design

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & {
        assert(has_value());
        return std::get<0>(v_);
    }
    const T& value() const& {
        assert(has_value());
        return std::get<0>(v_);
    }
    T&& value() && {
        assert(has_value());
        return std::get<0>(std::move(v_));
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const& {
        assert(!has_value());
        return std::get<1>(v_);
    }
    Error&& error() && {
        assert(!has_value());
        return std::get<1>(std::move(v_));
    }

  private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), ok_(false) {}  // NOLINT: implicit by design

    bool has_value() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const Error& error() const& {
        assert(!ok_);
        return error_;
    }
    Error&& error() && {
        assert(!ok_);
        return std::move(error_);
    }

  private:
    Error error_;
    bool ok_ = true;
};

}  // namespace harlune
