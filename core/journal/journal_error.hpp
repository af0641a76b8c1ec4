#pragma once
#include <string>
#include <utility>
#include <variant>

namespace harlune {

// The error of a journal operation: one display text, e.g. "journal head mismatch at seq 4",
// a JSON reader's text, or an operating system error as "{strerror} (os error {errno})".
struct JournalError {
    std::string message;

    bool operator==(const JournalError&) const = default;
};

// "{strerror(err)} (os error {err})".
JournalError os_error(int err);

// A value or the error that stopped the operation. Refusals are values: journal code never throws.
template <class T>
class JournalResult {
public:
    JournalResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    JournalResult(JournalError error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Precondition for the value accessors: ok(); for error(): !ok().
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const JournalError& error() const& { return std::get<1>(v_); }
    JournalError&& error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, JournalError> v_;
};

// Success or an error.
using JournalStatus = JournalResult<std::monostate>;
inline JournalStatus journal_ok() { return std::monostate{}; }

}  // namespace harlune
