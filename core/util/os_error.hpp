#pragma once
// The one spelling of an operating system error in the daemon's messages, so that every failed system
// call reads alike wherever it surfaces.

#include "core/util/error.hpp"

namespace harlune {

// The operating system's error as the daemon shows it: "{strerror} (os error {errno})", e.g.
// "No such file or directory (os error 2)".
Error os_error(int err);

}  // namespace harlune
