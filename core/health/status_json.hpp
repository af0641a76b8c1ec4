#pragma once
// The exact bytes of the health report.

#include <string>

#include "core/health/status.hpp"

namespace harlune {

// Appends the compact JSON of `status` to `out`, the exact bytes of "health.json": keys in the fixed
// order of the Status fields (nested objects likewise), absent values as null, integers in plain
// decimal, the two audit doubles as the shortest text that reads back, no trailing newline. Pure.
void status_to_json(const Status& status, std::string& out);

}  // namespace harlune
