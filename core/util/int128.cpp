#include "core/util/int128.hpp"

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

// Digits only, at least one, value <= max.
std::optional<u128> parse_digits(std::string_view digits, u128 max) {
    if (digits.empty()) return std::nullopt;
    u128 v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        unsigned d = static_cast<unsigned>(c - '0');
        if (v > (max - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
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
