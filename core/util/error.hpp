#pragma once
// The daemon's one error value and the result type that carries it.
//
// An `Error` is a message plus the chain of causes under it, outermost first (like a chained error:
// "opening journal" caused by "No such file or directory (os error 2)"). Errors are plain values: they are
// returned, never thrown, and a caller that adds context wraps the error with `context`, which moves the old
// message to the front of the causes. Most errors have no causes; then `message` is all there is.
//
// `Result<T, E>` holds either a `T` or an error `E` (g++ 12 has no std::expected); `E` is `Error` unless
// a layer keeps its own error type (`JsonResult<T>` is `Result<T, JsonError>`, `p2p::Result<T>` is
// `Result<T, p2p::Error>`). It converts implicitly from both, so a function returns `value` or `E{...}`
// alike. `Result<void, E>` holds nothing or an `E`. Asking for the alternative it does not hold is a bug.
//
// A default-constructed `Result<T, E>` holds a value-initialised `E{}`: Asio's co_spawn needs one to pass
// beside the exception that ended a coroutine, and it is never read as an outcome. A default-constructed
// `Result<void, E>` is a success.

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace harlune {

struct Error {
    std::string message;              // outermost text, shown first
    std::vector<std::string> causes;  // what led to it, outermost first
    // The numeric code of the lower layer the error was carried up from (a `p2p::Errc`), kept through
    // `context`; not part of the printed form.
    std::optional<int> code;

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

template <class T, class E = Error>
class [[nodiscard]] Result {
  public:
    Result() : v_(std::in_place_index<1>) {}
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
    Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit by design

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

    const E& error() const& {
        assert(!has_value());
        return std::get<1>(v_);
    }
    E&& error() && {
        assert(!has_value());
        return std::get<1>(std::move(v_));
    }

  private:
    std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
  public:
    Result() = default;
    Result(E error) : e_(std::move(error)) {}  // NOLINT: implicit by design

    bool has_value() const { return !e_.has_value(); }
    explicit operator bool() const { return has_value(); }
    const E& error() const& {
        assert(!has_value());
        return *e_;
    }
    E&& error() && {
        assert(!has_value());
        return *std::move(e_);
    }

  private:
    std::optional<E> e_;
};

}  // namespace harlune
