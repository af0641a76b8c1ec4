/*
 * Checks the library's decimal parsers against slow digit-by-digit references:
 * parse_unsigned_decimal under an upper bound and parse_signed_decimal over the full i128 range.
 * One test edits every digit of texts at and around each integer limit, with leading zeros and
 * signs added. The other test compares 200000 random texts drawn from a fixed seed. The references
 * define the expected reading: at most one sign, digits only and no spaces, with nullopt for
 * anything else or for overflow.
 */
#include <gtest/gtest.h>

#include <random>

#include "core/util/int128.hpp"

namespace harlune {
namespace {

// A plain digit-by-digit reference with exact overflow handling, for the fast parser.
std::optional<u128> reference(std::string_view text, u128 max) {
    // Accepts one leading '+' and no '-'; an empty or sign-only text is refused.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    u128 v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const unsigned d = static_cast<unsigned>(c - '0');
        // The check comes before the multiply, so v never wraps. At v =
        // 34028236692093846346337460743176821145, d = 5 passes and yields the u128 maximum. d = 6
        // fails, since (max - 6) / 10 is one less than v.
        if (v > (kU128Max - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    // The caller's bound is applied only after the whole value is read, so leading zeros never
    // count against it.
    return v <= max ? std::optional<u128>(v) : std::nullopt;
}

// The signed reading in terms of the unsigned reference: a sign, then a magnitude within range.
std::optional<i128> signed_reference(std::string_view text) {
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    } else if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    // A second sign is refused here, because reference would otherwise accept the '+' in texts
    // such as -+1 or ++1.
    if (!text.empty() && text.front() == '+') return std::nullopt;
    // A negative magnitude may reach 2^127, one past kI128Max, so -2^127 reads as the i128
    // minimum.
    const auto mag = reference(text, static_cast<u128>(kI128Max) + (negative ? 1 : 0));
    if (!mag) return std::nullopt;
    // Negating in u128 avoids overflowing i128 at 2^127; converting the wrapped value back gives
    // the negative number.
    return negative ? static_cast<i128>(static_cast<u128>(0) - *mag) : static_cast<i128>(*mag);
}

TEST(UnsignedDecimal, EveryOneDigitChangeNearTheLimitsReadsLikeTheReference) {
    // Each limit, one above it and one below; every digit of each replaced in turn by every
    // digit and by the bytes just outside '0'..'9', with and without leading zeros and a sign.
    const std::string bases[] = {"340282366920938463463374607431768211455",
                                 "340282366920938463463374607431768211456",
                                 "340282366920938463463374607431768211454",
                                 "18446744073709551615",
                                 "18446744073709551616",
                                 "9999999999999999999",
                                 "10000000000000000000",
                                 "99999999999999999999999999999999999999",
                                 "170141183460469231731687303715884105727",
                                 "170141183460469231731687303715884105728",
                                 "12345678",
                                 "1234567",
                                 "123"};
    for (const std::string& base : bases) {
        for (std::size_t at = 0; at < base.size(); ++at) {
            for (char c : std::string("0123456789/:")) {
                std::string t = base;
                t[at] = c;
                for (const std::string& text :
                     {t, "0" + t, std::string(5, '0') + t, "+" + t, "-" + t, "+-" + t}) {
                    // Each text is read under the full u128 bound and under the u64 bound, so the
                    // 20-digit bases fall on both sides of the smaller limit.
                    for (u128 max : {kU128Max, static_cast<u128>(UINT64_MAX)}) {
                        ASSERT_EQ(parse_unsigned_decimal(text, max), reference(text, max)) << text;
                    }
                    ASSERT_EQ(parse_signed_decimal(text), signed_reference(text)) << text;
                }
            }
        }
    }
    // Edge texts: empty and sign-only inputs, zeros of several lengths, one below the i128
    // minimum, doubled signs and surrounding spaces.
    for (std::string_view text : {"", "+", "-", "+0", "-0", "00", "0000000000000000000000000000000000000000",
                                  "-170141183460469231731687303715884105729", "--1", "-+1", " 1", "1 "}) {
        EXPECT_EQ(parse_unsigned_decimal(text), reference(text, kU128Max)) << text;
        EXPECT_EQ(parse_signed_decimal(text), signed_reference(text)) << text;
    }
}

TEST(UnsignedDecimal, AgreesWithDigitByDigitReadingOnRandomTexts) {
    std::mt19937_64 rng(7);
    // The second '9' makes that digit twice as likely. sizeof alphabet - 1 leaves out the
    // terminating NUL.
    const char alphabet[] = "0123456789+-. /:9";
    const std::string limits[] = {"340282366920938463463374607431768211455",
                                  "340282366920938463463374607431768211456", "18446744073709551615",
                                  "18446744073709551616", "0000000000000000000000000000000000000000042"};
    for (const std::string& t : limits) {
        for (u128 max : {kU128Max, static_cast<u128>(UINT64_MAX)}) {
            EXPECT_EQ(parse_unsigned_decimal(t, max), reference(t, max)) << t;
        }
    }
    for (int i = 0; i < 200000; ++i) {
        // Lengths from 0 to 44 reach past the 39 digits of the u128 maximum.
        const std::size_t len = rng() % 45;
        std::string t;
        // Three draws in four use digits only; the rest mix in signs, dots, spaces and the bytes
        // next to the digits.
        const bool digits_only = rng() % 4 != 0;
        for (std::size_t j = 0; j < len; ++j) {
            t.push_back(digits_only ? static_cast<char>('0' + rng() % 10)
                                    : alphabet[rng() % (sizeof alphabet - 1)]);
        }
        if (rng() % 8 == 0) t.insert(t.begin(), '+');
        const u128 max = rng() % 2 ? kU128Max : static_cast<u128>(UINT64_MAX);
        ASSERT_EQ(parse_unsigned_decimal(t, max), reference(t, max)) << t;
    }
}

}  // namespace
}  // namespace harlune
