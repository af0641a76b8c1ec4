#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace harlune {

// Lower-case hexadecimal digits of `len` bytes, two per byte, most significant nibble first.
void hex_lower_into(const std::uint8_t* bytes, std::size_t len, char* out);

std::string hex_lower(const std::uint8_t* bytes, std::size_t len);

template <std::size_t N>
std::string hex_lower(const std::array<std::uint8_t, N>& bytes) {
    return hex_lower(bytes.data(), N);
}

}  // namespace harlune
