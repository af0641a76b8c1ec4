#pragma once
// Which journal lines are blank. The open skips them; every other line must read as an entry. Pure, and
// reads the bytes in place.

#include <string_view>

namespace harlune {

// True when `line` (valid UTF-8) is empty or holds only Unicode white space (the White_Space
// property: tab to carriage return, space, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000).
bool is_blank_line(std::string_view line);

}  // namespace harlune
