#pragma once
// Why build_entries makes no entry for a request. The code is what the handler counts; the text
// is what the requester is answered.

#include <cstdint>
#include <string_view>
#include <variant>

namespace harlune {

enum class Refusal : std::uint8_t {
    UnknownPlayer = 0,
    NoOpenOrder = 1,
    NothingToDo = 2,
    NotYourOrder = 3,
    OwnOrder = 4,
    InvalidAsset = 5,
    FactTooLong = 6,
};

// The display text of a refusal ("unknown player id", ...).
std::string_view refusal_text(Refusal code);

// A value, or the refusal that stands in its place.
template <class T>
using OrRefusal = std::variant<T, Refusal>;

}  // namespace harlune
