#pragma once
// A record read from JSON, or the reader's error. Refusals are values: no reader throws.
#include "core/json/json_error.hpp"
#include "core/util/error.hpp"

namespace harlune {

template <class T>
using JsonResult = Result<T, JsonError>;

}  // namespace harlune
