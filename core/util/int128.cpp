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

// The value of eight ASCII digits at p, or false when any byte is not a digit. Two bytes are
// checked per nibble: b is a digit when b and b + 6 both have the high nibble 3 (a carry out of
// a byte only comes from a byte that already failed).
bool eight_digits(const char* p, std::uint64_t& out) {
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    const std::uint64_t high =
        (x & 0xF0F0F0F0F0F0F0F0ULL) | (((x + 0x0606060606060606ULL) & 0xF0F0F0F0F0F0F0F0ULL) >> 4);
    if (high != 0x3333333333333333ULL) return false;
    // Little-endian: the first digit is the lowest byte. Pairs, then quads, then all eight.
    x = (x & 0x0F0F0F0F0F0F0F0FULL) * 2561 >> 8;
    x = (x & 0x00FF00FF00FF00FFULL) * 6553601 >> 16;
    out = static_cast<std::uint32_t>((x & 0x0000FFFF0000FFFFULL) * 42949672960001ULL >> 32);
    return true;
}

// The value of at most 19 ASCII digits (below 10^19, so it cannot wrap), or false when any
// byte is not a digit.
bool few_digits(const char* p, std::size_t n, std::uint64_t& out) {
    std::uint64_t v = 0;
    std::uint64_t chunk;
    for (; n >= 8; n -= 8, p += 8) {
        if (!eight_digits(p, chunk)) return false;
        v = v * 100000000 + chunk;
    }
    for (; n > 0; --n, ++p) {
        const unsigned d = static_cast<unsigned char>(*p) - static_cast<unsigned>('0');
        if (d > 9) return false;
        v = v * 10 + d;
    }
    out = v;
    return true;
}

// Digits only, at least one, value <= max. Up to 19 digits always fit 64 bits. Beyond that,
// overflow is decided on the text: past the leading zeros, more than 39 digits, or 39 that
// sort above the largest u128, do not fit; the value is then built from chunks of at most 19
// digits, so no 128-bit division and no per-digit overflow test runs.
std::optional<u128> parse_digits(std::string_view digits, u128 max) {
    static constexpr std::string_view kU128MaxText = "340282366920938463463374607431768211455";
    static constexpr std::uint64_t kTen19 = 10000000000000000000ULL;
    if (digits.empty()) return std::nullopt;
    std::uint64_t small;
    if (digits.size() <= 19) {
        if (!few_digits(digits.data(), digits.size(), small) || small > max) return std::nullopt;
        return u128{small};
    }
    const std::size_t zeros = digits.find_first_not_of('0');
    if (zeros == std::string_view::npos) return u128{0};
    digits.remove_prefix(zeros);
    // A text that is not all digits may sort either way here; the chunks below refuse it. The
    // largest value starts with "3", so a smaller first byte needs no comparison.
    if (digits.size() > kU128MaxText.size()) return std::nullopt;
    if (digits.size() == kU128MaxText.size() && digits[0] >= '3' && digits > kU128MaxText)
        return std::nullopt;
    // The leading chunk takes what whole chunks of 19 leave over.
    const char* p = digits.data();
    const char* const end = p + digits.size();
    const std::size_t lead = digits.size() % 19 == 0 ? 19 : digits.size() % 19;
    std::uint64_t chunk;
    if (!few_digits(p, lead, chunk)) return std::nullopt;
    u128 v = chunk;
    for (p += lead; p != end; p += 19) {
        if (!few_digits(p, 19, chunk)) return std::nullopt;
        v = v * kTen19 + chunk;
    }
    if (v > max) return std::nullopt;
    return v;
}

}  // namespace

std::optional<u128> parse_unsigned_decimal(std::string_view text, u128 max) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    return parse_digits(text, max);
}

std::optional<i128> parse_signed_decimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // The magnitude of -2^127 is one above the largest positive value.
    const u128 limit = negative ? static_cast<u128>(kI128Max) + 1 : static_cast<u128>(kI128Max);
    auto mag = parse_digits(text, limit);
    if (!mag) return std::nullopt;
    if (negative) return static_cast<i128>(static_cast<u128>(0) - *mag);
    return static_cast<i128>(*mag);
}

}  // namespace harlune
