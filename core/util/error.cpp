/*
 * Wraps and prints errors: `context` makes `outer` the message and pushes the old message to the
 * front of the causes, keeping `code`; `debug_form` prints the whole chain.
 */
#include "core/util/error.hpp"

namespace harlune {

Error Error::context(std::string outer) const& {
    return Error(*this).context(std::move(outer));
}

Error Error::context(std::string outer) && {
    // For example, message "b" with causes ["c"] wrapped in "a" gives message "a" and causes ["b",
    // "c"].
    causes.insert(causes.begin(), std::move(message));
    message = std::move(outer);
    return std::move(*this);
}

std::string Error::debug_form() const {
    std::string out = message;
    if (causes.empty()) return out;
    out += "\n\nCaused by:";
    for (std::size_t i = 0; i < causes.size(); ++i) {
        out += "\n    ";
        // Indices appear only when there are two or more causes.
        if (causes.size() > 1) out += std::to_string(i) + ": ";
        out += causes[i];
    }
    return out;
}

}  // namespace harlune
