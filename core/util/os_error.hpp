#pragma once
#include "core/util/error.hpp"

namespace harlune {

// The operating system's error as the daemon shows it: "{strerror} (os error {errno})", e.g.
// "No such file or directory (os error 2)".
Error os_error(int err);

}  // namespace harlune
