/*
 * Formats an errno value as the journal's operating-system error text.
 */
#include "core/journal/journal_error.hpp"

#include <cstring>

namespace harlune {

JournalError os_error(int err) {
    return JournalError{std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"};
}

}  // namespace harlune
