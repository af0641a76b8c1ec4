#pragma once
// Trimming Unicode white space from UTF-8 text.

#include <string_view>

namespace harlune {

// `text` without the Unicode white space (the White_Space property: U+0009..U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) at both ends.
// Precondition: `text` is valid UTF-8.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace harlune
