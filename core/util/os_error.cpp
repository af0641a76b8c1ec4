/*
 * Turns an errno value into the daemon's Error, with the message first and the number after.
 */
#include "core/util/os_error.hpp"

#include <system_error>

namespace harlune {

Error os_error(int err) {
    return Error(std::generic_category().message(err) + " (os error " + std::to_string(err) + ")");
}

}  // namespace harlune
