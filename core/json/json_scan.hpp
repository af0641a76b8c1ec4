#pragma once
// Finding the end of a plain run inside a JSON string, shared by the JSON reader and the journal's fast
// line reader. Header only so that it inlines into both hot loops. The word-at-a-time test reads the
// lowest-addressed byte as the lowest bits: it assumes a little-endian host.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace harlune {

// Index of the first byte at or after i that is a quote, a backslash or a control character (below
// 0x20); len when there is none. Eight bytes at a time; the lowest flagged byte of a word is exact.
// Inside a JSON string these are the bytes that end a plain run of text.
inline std::size_t scan_to_escape(const unsigned char* p, std::size_t i, std::size_t len) {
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
