#include "core/util/int128.hpp"

#include <cstring>

namespace harlune {

void append_u128_decimal(std::string& out, u128 v) {
    char buf[40];
    char* end = buf + sizeof buf;
    char* p = end;
    do {
        *--p = static_cast<char>('0' + static_cast<int>(v % 10));
        v /= 10;
    } while (v != 0);
    out.append(p, end);
}

void append_i128_decimal(std::string& out, i128 v) {
    if (v < 0) {
        out.push_back('-');
        // Negate in unsigned arithmetic so that -2^127 has a magnitude.
        append_u128_decimal(out, static_cast<u128>(0) - static_cast<u128>(v));
    } else {
        append_u128_decimal(out, static_cast<u128>(v));
    }
}

std::string u128_to_decimal(u128 v) {
    std::string s;
    append_u128_decimal(s, v);
    return s;
}

std::string i128_to_decimal(i128 v) {
    std::string s;
    append_i128_decimal(s, v);
    return s;
}

namespace {

// The digit steps are forced inline: each is a handful of instructions, called several times per
// number, and a number is read for every delta at journal open.
#define HARLUNE_DIGITS [[gnu::always_inline]] inline

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kTen8 = 100000000;
constexpr std::uint64_t kTen16 = kTen8 * kTen8;

// The value of the eight ASCII digits in w, the first digit in the lowest byte (little-endian), or
// false when any byte is not a digit. Two bytes are checked per nibble: b is a digit when b and
// b + 6 both have the high nibble 3 (a carry out of a byte only comes from a byte that already
// failed).
HARLUNE_DIGITS bool word_digits(std::uint64_t x, std::uint64_t& out) {
    const std::uint64_t high = (x & 0xF0F0F0F0F0F0F0F0ULL) | (((x + kOnes * 6) & 0xF0F0F0F0F0F0F0F0ULL) >> 4);
    if (high != kOnes * 0x33) return false;
    // Pairs, then quads, then all eight.
    x = (x & 0x0F0F0F0F0F0F0F0FULL) * 2561 >> 8;
    x = (x & 0x00FF00FF00FF00FFULL) * 6553601 >> 16;
    out = static_cast<std::uint32_t>((x & 0x0000FFFF0000FFFFULL) * 42949672960001ULL >> 32);
    return true;
}

HARLUNE_DIGITS bool eight_digits(const char* p, std::uint64_t& out) {
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    return word_digits(x, out);
}

// The value of k ASCII digits at p, 1 <= k <= 7, reading only those k bytes: they are gathered
// into the top of a word whose lower bytes are '0', so one word test checks and converts them.
HARLUNE_DIGITS bool head_digits(const char* p, std::size_t k, std::uint64_t& out) {
    std::uint64_t x;
    if (k >= 4) {
        // Two loads of four that overlap when k < 8; the shared bytes are the same bytes.
        std::uint32_t a, b;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + k - 4, 4);
        x = a | static_cast<std::uint64_t>(b) << (8 * (k - 4));
    } else {
        const auto* u = reinterpret_cast<const unsigned char*>(p);
        x = u[0] | static_cast<std::uint64_t>(u[k / 2]) << (8 * (k / 2)) |
            static_cast<std::uint64_t>(u[k - 1]) << (8 * (k - 1));
    }
    return word_digits(x << (8 * (8 - k)) | (kOnes * '0') >> (8 * k), out);
}

// The value of at most 19 ASCII digits (below 10^19, so it cannot wrap), or false when any
// byte is not a digit (or n is 0).
HARLUNE_DIGITS bool few_digits(const char* p, std::size_t n, std::uint64_t& out) {
    std::uint64_t v = 0;
    const std::size_t head = n % 8;
    if (head != 0) {
        if (!head_digits(p, head, v)) return false;
        p += head;
        n -= head;
    } else if (n == 0) {
        return false;
    }
    std::uint64_t chunk;
    for (; n != 0; n -= 8, p += 8) {
        if (!eight_digits(p, chunk)) return false;
        v = v * kTen8 + chunk;
    }
    out = v;
    return true;
}

// Digits only, at least one, value <= max. Up to 19 digits always fit 64 bits. Beyond that,
// past the leading zeros, more than 39 digits do not fit; 20 to 39 are read as the last 16
// digits and what comes before them, and 39 that are above the largest u128 are found group by
// group before anything is multiplied, so nothing wraps and no 128-bit division runs.
bool parse_digits(std::string_view digits, u128 max, u128& out) {
    if (digits.size() > 19 && digits[0] == '0') {
        const std::size_t zeros = digits.find_first_not_of('0');
        if (zeros == std::string_view::npos) {
            out = 0;
            return true;
        }
        digits.remove_prefix(zeros);
    }
    if (digits.size() <= 19) {
        std::uint64_t small;
        if (!few_digits(digits.data(), digits.size(), small) || small > max) return false;
        out = small;
        return true;
    }
    // The largest u128, 340282366920938463463374607431768211455, in the groups read below.
    static constexpr std::uint64_t kMaxTop = 340282366920938, kMaxMid = 46346337, kMaxLow = 4607431768211455;
    static constexpr std::size_t kMaxDigits = 39;
    if (digits.size() > kMaxDigits) return false;
    const char* p = digits.data();
    const std::size_t before = digits.size() - 16;  // 4 to 23
    std::uint64_t low_a, low_b, top, mid = 0;
    if (!eight_digits(p + before, low_a) || !eight_digits(p + before + 8, low_b)) return false;
    const std::uint64_t low = low_a * kTen8 + low_b;
    u128 v;
    if (before <= 19) {
        if (!few_digits(p, before, top)) return false;
        v = static_cast<u128>(top) * kTen16 + low;
    } else {
        if (!few_digits(p, before - 8, top) || !eight_digits(p + before - 8, mid)) return false;
        if (digits.size() == kMaxDigits &&
            (top > kMaxTop || (top == kMaxTop && (mid > kMaxMid || (mid == kMaxMid && low > kMaxLow))))) {
            return false;
        }
        v = (static_cast<u128>(top) * kTen8 + mid) * kTen16 + low;
    }
    if (v > max) return false;
    out = v;
    return true;
}

#undef HARLUNE_DIGITS

}  // namespace

std::optional<u128> parse_unsigned_decimal(std::string_view text, u128 max) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    u128 v;
    if (!parse_digits(text, max, v)) return std::nullopt;
    return v;
}

std::optional<i128> parse_signed_decimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // The magnitude of -2^127 is one above the largest positive value.
    const u128 limit = negative ? static_cast<u128>(kI128Max) + 1 : static_cast<u128>(kI128Max);
    u128 mag;
    if (!parse_digits(text, limit, mag)) return std::nullopt;
    if (negative) return static_cast<i128>(static_cast<u128>(0) - mag);
    return static_cast<i128>(mag);
}

}  // namespace harlune
