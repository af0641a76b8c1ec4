#include "core/util/hex.hpp"

#include <cstring>

namespace harlune {

namespace {

// The two digits of every byte value, so that each byte costs one table read.
struct HexPairs {
    char digits[256][2];
    constexpr HexPairs() : digits() {
        constexpr char kDigits[] = "0123456789abcdef";
        for (int b = 0; b < 256; ++b) {
            digits[b][0] = kDigits[b >> 4];
            digits[b][1] = kDigits[b & 0x0f];
        }
    }
};
constexpr HexPairs kPairs;

}  // namespace

void hex_lower_into(const std::uint8_t* bytes, std::size_t len, char* out) {
    for (std::size_t i = 0; i < len; ++i) std::memcpy(out + 2 * i, kPairs.digits[bytes[i]], 2);
}

std::string hex_lower(const std::uint8_t* bytes, std::size_t len) {
    std::string out(2 * len, '\0');
    hex_lower_into(bytes, len, out.data());
    return out;
}

}  // namespace harlune
