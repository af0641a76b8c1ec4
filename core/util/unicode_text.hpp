#pragma once
// Small UTF-8 helpers: validation, lossy conversion, character counting and Unicode white-space trimming.
// Pure functions on byte strings; nothing here allocates except `utf8_lossy`.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace harlune::text {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The offset of the first byte of the first ill-formed sequence in `bytes` (a sequence cut short by the
// end counts); none when `bytes` is well-formed.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD, one per maximal ill-formed subpart.
std::string utf8_lossy(std::string_view bytes);

// Decodes the well-formed code point starting at `bytes[pos]`; sets `len` to its byte length.
// Returns nothing (and `len` 1) for an ill-formed sequence.
std::optional<char32_t> decode_utf8(std::string_view bytes, std::size_t pos, std::size_t& len);

// Appends the UTF-8 form of `cp` (a Unicode scalar value) to `out`.
void append_utf8(std::string& out, char32_t cp);

// Number of code points in well-formed UTF-8 (counts bytes that do not continue a sequence).
std::size_t char_count(std::string_view utf8);

// True for the characters of the Unicode White_Space property (tab, line feed, blank, U+00A0, U+3000, ...).
bool is_unicode_space(char32_t cp);

// `utf8` without leading and trailing Unicode white space.
std::string_view trim_unicode(std::string_view utf8);

}  // namespace harlune::text
