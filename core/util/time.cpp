/*
 * Reads the system clock as whole Unix seconds and clamps times before the epoch to zero.
 */
#include "core/util/time.hpp"

#include <chrono>

namespace harlune {

std::uint64_t unix_now() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

}  // namespace harlune
