#pragma once
// The error of every JSON reader: a message and, where the reader knows it, a position.
#include <cstddef>
#include <string>

namespace harlune {

struct JsonError {
    std::string message;
    // Line counts from 1; column counts the bytes of that line up to and including the byte the
    // error names (0 when no byte of the line was read). Both 0 when has_position is false.
    bool has_position = false;
    std::size_t line = 0;
    std::size_t column = 0;

    // The display form: the message alone, or "{message} at line {line} column {column}".
    std::string text() const;

    bool operator==(const JsonError&) const = default;
};

}  // namespace harlune
