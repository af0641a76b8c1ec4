#pragma once
// Hexadecimal text of bytes: written in lower case (chain heads, outbox hashes, player ids, signatures),
// read in either case. Pure.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace harlune {

// Lower-case hexadecimal digits of `len` bytes, two per byte, most significant nibble first.
void hex_lower_into(const std::uint8_t* bytes, std::size_t len, char* out);

std::string hex_lower(const std::uint8_t* bytes, std::size_t len);

// The value of one hexadecimal digit of either case; -1 for any other character.
inline int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes exactly 2 * len digits of either case into `out`; false (out unspecified) for any other text.
inline bool hex_decode(std::string_view text, std::uint8_t* out, std::size_t len) {
    if (text.size() != 2 * len) return false;
    for (std::size_t i = 0; i < len; ++i) {
        int hi = hex_digit_value(text[2 * i]);
        int lo = hex_digit_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

template <std::size_t N>
std::string hex_lower(const std::array<std::uint8_t, N>& bytes) {
    return hex_lower(bytes.data(), N);
}

}  // namespace harlune
