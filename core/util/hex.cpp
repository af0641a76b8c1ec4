#include "core/util/hex.hpp"

namespace harlune {

void hex_lower_into(const std::uint8_t* bytes, std::size_t len, char* out) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < len; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
    }
}

std::string hex_lower(const std::uint8_t* bytes, std::size_t len) {
    std::string out(2 * len, '\0');
    hex_lower_into(bytes, len, out.data());
    return out;
}

}  // namespace harlune
