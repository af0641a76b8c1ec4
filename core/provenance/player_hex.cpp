/*
 * Converts player ids between u128 and hexadecimal text: player_id_hex32 writes the 16 bytes most
 * significant first and hex-encodes them, and parse_player_id_hex reads back any number of digits
 * up to 128 bits.
 */
#include "core/provenance/player_hex.hpp"

#include <array>
#include <cstdint>

#include "core/util/hex.hpp"

namespace harlune {

std::string player_id_hex32(u128 id) {
    std::array<std::uint8_t, 16> bytes{};
    for (int i = 15; i >= 0; --i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(id & 0xFF);
        id >>= 8;
    }
    return hex_lower(bytes);
}

std::optional<u128> parse_player_id_hex(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    u128 value = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        // Shifting in a digit while the top nibble is set would lose it, so 33 digits with a
        // nonzero first are refused while leading zeros pass.
        if (value >> 124 != 0) return std::nullopt;  // a fifth nibble beyond 128 bits
        value = (value << 4) | digit;
    }
    return value;
}

}  // namespace harlune
