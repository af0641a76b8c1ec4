/*
 * Checks that a byte string is well-formed UTF-8. It skips ASCII in 32-byte and 8-byte words, then
 * checks each multibyte sequence by its lead byte and the bounds of its second byte.
 */
#include "core/util/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace harlune {

bool is_valid_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p != end) {
        // ASCII fast path: 32 bytes at a time, then eight.
        while (end - p >= 32) {
            std::uint64_t w[4];
            std::memcpy(w, p, 32);
            if ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ull) break;
            p += 32;
        }
        while (end - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            if (w & 0x8080808080808080ull) break;
            p += 8;
        }
        if (p == end) break;
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t need;
        unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            // These second-byte bounds exclude overlong three-byte forms after 0xE0 and surrogates
            // after 0xED. The bounds for 0xF0 and 0xF4 likewise keep four-byte forms within
            // U+10000..U+10FFFF.
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        // A sequence cut short by the end of the text is rejected before any byte past the end is
        // read.
        if (static_cast<std::size_t>(end - p) < need + 1) return false;
        if (p[1] < lo || p[1] > hi) return false;
        for (std::size_t i = 2; i <= need; ++i)
            if ((p[i] & 0xC0) != 0x80) return false;
        p += need + 1;
    }
    return true;
}

}  // namespace harlune
