#include "core/util/unicode_text.hpp"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace harlune::text {

namespace {

bool is_cont(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// Length of the well-formed sequence at `pos`, or 0 with `bad` set to the length of the maximal
// ill-formed subpart (at least 1), following the Unicode "substitution of maximal subparts" practice.
std::size_t sequence_at(std::string_view s, std::size_t pos, std::size_t& bad, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    bad = 1;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i <= need; ++i) {
        if (pos + i >= s.size()) return 0;
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if (i == 1 ? (b < lo || b > hi) : !is_cont(b)) return 0;
        cp = (cp << 6) | (b & 0x3F);
        bad = i + 1;
    }
    return need + 1;
}

// Skips the ASCII run at p: returns the first byte at or after p that has its high bit set, or end.
// `begin` is where the whole text starts; every byte in [begin, p) has been checked already, so
// the last block of a text may be read overlapping them instead of byte by byte.
const unsigned char* skip_ascii(const unsigned char* begin, const unsigned char* p,
                                const unsigned char* end) {
#if defined(__SSE2__)
    while (end - p >= 64) {
        const auto* v = reinterpret_cast<const __m128i*>(p);
        const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                                         _mm_or_si128(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)));
        if (_mm_movemask_epi8(any) != 0) break;
        p += 64;
    }
    while (end - p >= 16) {
        const unsigned m =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
        if (m != 0) return p + __builtin_ctz(m);
        p += 16;
    }
    if (p != end && end - begin >= 16) {
        // Fewer than sixteen left: the last sixteen bytes, whose bits below `from` are bytes before p.
        const unsigned from = static_cast<unsigned>(16 - (end - p));
        const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16)))) >>
                           from;
        return m == 0 ? end : p + __builtin_ctz(m);
    }
#else
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    while (end - p >= 32) {
        std::uint64_t w[4];
        std::memcpy(w, p, 32);
        if ((w[0] | w[1] | w[2] | w[3]) & kHigh) break;
        p += 32;
    }
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        if (w & kHigh) break;
        p += 8;
    }
    if (p != end && end - p < 8 && end - begin >= 8) {
        // Fewer than eight left: the last eight bytes, when none is high, neither is any from p on.
        std::uint64_t w;
        std::memcpy(&w, end - 8, 8);
        if ((w & kHigh) == 0) return end;
    }
#endif
    while (p != end && *p < 0x80) ++p;
    return p;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    return !first_invalid_utf8(bytes).has_value();
}

// ASCII runs are checked a block at a time: journal and outbox tails are almost all ASCII.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes) {
    const auto* const begin = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = begin + bytes.size();
    const auto* p = begin;
    while ((p = skip_ascii(begin, p, end)) != end) {
        const unsigned char c = *p;
        std::size_t need;
        unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return static_cast<std::size_t>(p - begin);
        }
        if (static_cast<std::size_t>(end - p) < need + 1) return static_cast<std::size_t>(p - begin);
        if (p[1] < lo || p[1] > hi) return static_cast<std::size_t>(p - begin);
        for (std::size_t i = 2; i <= need; ++i)
            if ((p[i] & 0xC0) != 0x80) return static_cast<std::size_t>(p - begin);
        p += need + 1;
    }
    return std::nullopt;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0, bad = 0;
    char32_t cp = 0;
    while (pos < bytes.size()) {
        const std::size_t n = sequence_at(bytes, pos, bad, cp);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            pos += bad;
        } else {
            out.append(bytes.substr(pos, n));
            pos += n;
        }
    }
    return out;
}

std::optional<char32_t> decode_utf8(std::string_view bytes, std::size_t pos, std::size_t& len) {
    std::size_t bad = 0;
    char32_t cp = 0;
    const std::size_t n = sequence_at(bytes, pos, bad, cp);
    if (n == 0) {
        len = 1;
        return std::nullopt;
    }
    len = n;
    return cp;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::size_t char_count(std::string_view utf8) {
    std::size_t n = 0;
    for (char c : utf8) n += is_cont(static_cast<unsigned char>(c)) ? 0 : 1;
    return n;
}

bool is_unicode_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

std::string_view trim_unicode(std::string_view utf8) {
    std::size_t begin = 0;
    while (begin < utf8.size()) {
        std::size_t len = 1;
        auto cp = decode_utf8(utf8, begin, len);
        if (!cp || !is_unicode_space(*cp)) break;
        begin += len;
    }
    std::size_t end = utf8.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && is_cont(static_cast<unsigned char>(utf8[start]))) --start;
        std::size_t len = 1;
        auto cp = decode_utf8(utf8, start, len);
        if (!cp || start + len != end || !is_unicode_space(*cp)) break;
        end = start;
    }
    return utf8.substr(begin, end - begin);
}

}  // namespace harlune::text
