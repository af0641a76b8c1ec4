/*
 * Trims White_Space code points from both ends of UTF-8 text by decoding one sequence at a time.
 * The front scan decodes forward from the start. The back scan steps left over continuation bytes
 * to find the lead byte of the last sequence, then decodes it. Decoding takes its length from the
 * lead byte alone, so the input must already be valid.
 */
#include "core/util/unicode_space.hpp"

#include <cstdint>

namespace harlune {

namespace {

inline unsigned char byte_at(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

inline bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }

bool is_space_code_point(std::uint32_t cp) {
    // Below U+0021, only tab through carriage return and the blank count, so 0x0B is space and
    // 0x1F is not.
    if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
    switch (cp) {
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

// Decodes the well-formed sequence that starts at `i` and sets `len` to its length.
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    unsigned char b0 = byte_at(s, i);
    if (b0 < 0x80) {
        len = 1;
        return b0;
    }
    // Lead bytes below 0xE0 start two-byte sequences, and the continuation bytes are not checked.
    if (b0 < 0xE0) {
        len = 2;
        return (static_cast<std::uint32_t>(b0 & 0x1F) << 6) | (byte_at(s, i + 1) & 0x3F);
    }
    if (b0 < 0xF0) {
        len = 3;
        return (static_cast<std::uint32_t>(b0 & 0x0F) << 12) |
               (static_cast<std::uint32_t>(byte_at(s, i + 1) & 0x3F) << 6) | (byte_at(s, i + 2) & 0x3F);
    }
    len = 4;
    return (static_cast<std::uint32_t>(b0 & 0x07) << 18) |
           (static_cast<std::uint32_t>(byte_at(s, i + 1) & 0x3F) << 12) |
           (static_cast<std::uint32_t>(byte_at(s, i + 2) & 0x3F) << 6) | (byte_at(s, i + 3) & 0x3F);
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t len = 0;
        if (!is_space_code_point(decode_at(text, begin, len))) break;
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && is_cont(byte_at(text, start))) --start;
        std::size_t len = 0;
        if (!is_space_code_point(decode_at(text, start, len))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace harlune
