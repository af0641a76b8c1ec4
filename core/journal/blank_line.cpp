/*
 * Decodes UTF-8 by its lead byte and accepts a line only when every code point is white space.
 */
#include "core/journal/blank_line.hpp"

namespace harlune {

namespace {

bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

bool is_blank_line(std::string_view line) {
    const auto* p = reinterpret_cast<const unsigned char*>(line.data());
    const auto* end = p + line.size();
    while (p < end) {
        char32_t c = *p;
        int len = 1;
        // Continuation bytes are not checked, since the input is taken as valid UTF-8. For E3 80
        // 80, the lead masks to 3, and two shifts by 6 give U+3000, a space.
        if (c >= 0xF0) {
            len = 4;
            c &= 0x07;
        } else if (c >= 0xE0) {
            len = 3;
            c &= 0x0F;
        } else if (c >= 0xC0) {
            len = 2;
            c &= 0x1F;
        }
        // A sequence cut short by the end of the line is not blank.
        if (end - p < len) return false;
        for (int i = 1; i < len; ++i) c = (c << 6) | (p[i] & 0x3F);
        if (!is_space(c)) return false;
        p += len;
    }
    return true;
}

}  // namespace harlune
