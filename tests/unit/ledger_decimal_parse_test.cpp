#include <gtest/gtest.h>

#include <random>

#include "core/util/int128.hpp"

namespace harlune {
namespace {

// A plain digit-by-digit reference with exact overflow handling, for the fast parser.
std::optional<u128> reference(std::string_view text, u128 max) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    u128 v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const unsigned d = static_cast<unsigned>(c - '0');
        if (v > (kU128Max - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v <= max ? std::optional<u128>(v) : std::nullopt;
}

TEST(UnsignedDecimal, AgreesWithDigitByDigitReadingOnRandomTexts) {
    std::mt19937_64 rng(7);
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
        const std::size_t len = rng() % 45;
        std::string t;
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
