#pragma once
// Finding the end of a plain run inside a JSON string, shared by the JSON reader and the journal's fast
// line reader. Header only so that it inlines into both hot loops. The word-at-a-time test reads the
// lowest-addressed byte as the lowest bits: it assumes a little-endian host.

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace harlune {

// Index of the first byte at or after i that is a quote, a backslash or a control character (below
// 0x20); len when there is none. Sixteen bytes at a time where SSE2 is there, then eight; the lowest
// flagged byte of a block is exact. Never reads at or past len. Inside a JSON string these are the
// bytes that end a plain run of text.
[[gnu::always_inline]] inline std::size_t scan_to_escape(const unsigned char* p, std::size_t i,
                                                         std::size_t len) {
#if defined(__SSE2__)
    {
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i bslash = _mm_set1_epi8('\\');
        const __m128i below_space = _mm_set1_epi8(0x1F);
        while (len - i >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            // A byte is at most 0x1F (unsigned) when its maximum with 0x1F is 0x1F.
            const __m128i ctrl = _mm_cmpeq_epi8(_mm_max_epu8(v, below_space), below_space);
            const __m128i hit =
                _mm_or_si128(ctrl, _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, bslash)));
            const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(hit));
            if (m != 0) return i + static_cast<std::size_t>(__builtin_ctz(m));
            i += 16;
        }
    }
#endif
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    while (len - i >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        std::uint64_t ctrl = (w - kOnes * 0x20) & ~w;
        std::uint64_t q = w ^ (kOnes * '"');
        std::uint64_t quote = (q - kOnes) & ~q;
        std::uint64_t b = w ^ (kOnes * '\\');
        std::uint64_t bslash = (b - kOnes) & ~b;
        std::uint64_t m = (ctrl | quote | bslash) & kHigh;
        if (m != 0) return i + static_cast<std::size_t>(__builtin_ctzll(m) / 8);
        i += 8;
    }
    while (i < len) {
        unsigned char c = p[i];
        if (c == '"' || c == '\\' || c < 0x20) return i;
        ++i;
    }
    return len;
}

}  // namespace harlune
