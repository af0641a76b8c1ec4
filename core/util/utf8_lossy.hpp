#pragma once
#include <string>
#include <string_view>

namespace harlune {

// `bytes` as valid UTF-8: every maximal ill-formed subsequence (the longest prefix of a sequence that
// could still have been well-formed, or one stray byte) becomes one U+FFFD. Well-formed input comes back
// unchanged.
std::string utf8_lossy(std::string_view bytes);

// The largest index <= `at` that starts a character of the valid UTF-8 text `text` (`text.size()` when
// `at` is past the end). Precondition: `text` is valid UTF-8.
std::size_t utf8_floor_boundary(std::string_view text, std::size_t at);

// The smallest index >= `at` that starts a character (or is the end). Precondition: valid UTF-8.
std::size_t utf8_ceil_boundary(std::string_view text, std::size_t at);

}  // namespace harlune
