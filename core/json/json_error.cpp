/*
 * Builds the display text of a JSON error, adding its position only when one is known.
 */
#include "core/json/json_error.hpp"

namespace harlune {

std::string JsonError::text() const {
    if (!has_position) return message;
    std::string s = message;
    s += " at line ";
    s += std::to_string(line);
    s += " column ";
    s += std::to_string(column);
    return s;
}

}  // namespace harlune
