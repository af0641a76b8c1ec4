#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "core/util/unicode_text.hpp"

namespace harlune::text {
namespace {

// Well-formedness one code point at a time, straight from the table of well-formed byte
// sequences: the first byte fixes the length and the range of the second byte.
bool reference_valid(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        unsigned lo = 0x80, hi = 0xBF;
        if (b0 <= 0x7F)
            len = 1;
        else if (b0 >= 0xC2 && b0 <= 0xDF)
            len = 2;
        else if (b0 == 0xE0)
            len = 3, lo = 0xA0;
        else if (b0 >= 0xE1 && b0 <= 0xEC)
            len = 3;
        else if (b0 == 0xED)
            len = 3, hi = 0x9F;
        else if (b0 >= 0xEE && b0 <= 0xEF)
            len = 3;
        else if (b0 == 0xF0)
            len = 4, lo = 0x90;
        else if (b0 >= 0xF1 && b0 <= 0xF3)
            len = 4;
        else if (b0 == 0xF4)
            len = 4, hi = 0x8F;
        else
            return false;
        if (s.size() - i < len) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return false;
        }
        i += len;
    }
    return true;
}

TEST(ValidUtf8, EachSequenceIsJudgedTheSameAtEveryPlaceInAnAsciiText) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"\xC2\x80", true},
        {"\xDF\xBF", true},
        {"\xE0\xA0\x80", true},
        {"\xED\x9F\xBF", true},
        {"\xEE\x80\x80", true},
        {"\xEF\xBF\xBF", true},
        {"\xF0\x90\x80\x80", true},
        {"\xF4\x8F\xBF\xBF", true},
        {"\x7F", true},
        {"\x80", false},
        {"\xBF", false},
        {"\xC0\x80", false},  // overlong
        {"\xC1\xBF", false},
        {"\xE0\x80\x80", false},
        {"\xE0\x9F\xBF", false},
        {"\xF0\x8F\xBF\xBF", false},
        {"\xED\xA0\x80", false},
        {"\xED\xBF\xBF", false},  // surrogates
        {"\xF4\x90\x80\x80", false},
        {"\xF5\x80\x80\x80", false},
        {"\xFF", false},  // above U+10FFFF
        {"\xC2", false},
        {"\xE2\x82", false},
        {"\xF0\x9F\x98", false},  // cut short
        {"\xC2\x41", false},
        {"\xE2\x28\xA1", false},
        {"\xF0\x9F\x98\x41", false},
        {std::string("\0", 1), true},
    };
    for (const Case& c : cases) {
        // Every offset within and across blocks of sixteen, with text after it or none.
        for (std::size_t before = 0; before <= 40; ++before) {
            for (std::size_t after : {0, 1, 7, 8, 15, 16, 17, 40}) {
                const std::string text = std::string(before, 'a') + c.bytes + std::string(after, 'z');
                ASSERT_EQ(is_valid_utf8(text), c.valid) << before << " " << after << " " << c.bytes.size();
            }
        }
    }
}

TEST(ValidUtf8, AgreesWithACodePointReadingOnRandomTexts) {
    std::mt19937_64 rng(11);
    const unsigned char high[] = {0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                                  0xE0, 0xE1, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
    for (int i = 0; i < 100000; ++i) {
        const std::size_t len = rng() % 80;
        const unsigned high_every = 1 + static_cast<unsigned>(rng() % 40);
        std::string t;
        for (std::size_t j = 0; j < len; ++j) {
            t.push_back(rng() % high_every == 0 ? static_cast<char>(high[rng() % sizeof high])
                                                : static_cast<char>(rng() % 0x80));
        }
        ASSERT_EQ(is_valid_utf8(t), reference_valid(t)) << i;
    }
}

// The offset is where the first ill-formed sequence starts, after any number of well-formed ones and
// across the block-wise ASCII scan.
TEST(FirstInvalidUtf8, GivesTheStartOfTheFirstIllFormedSequence) {
    const std::string ascii(37, 'a');
    const struct {
        std::string bytes;
        std::optional<std::size_t> at;
    } cases[] = {
        {"", std::nullopt},
        {ascii + "caf\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e", std::nullopt},
        {"\xff", 0},
        {ascii + "\xff" + ascii, 37},
        {"\xc3\xa9\xc3", 2},                 // cut short by the end
        {"\xc3\xa9\xc3\n", 2},               // cut short by a line end
        {"ab\xe2\x82" + ascii + "\xff", 2},  // the first of two
        {"\xed\xa0\x80", 0},                 // a surrogate
        {"x\xc0\xaf", 1},                    // an overlong form
        {"\xf4\x90\x80\x80", 0},             // above U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(first_invalid_utf8(c.bytes), c.at) << testing::PrintToString(c.bytes);
        EXPECT_EQ(is_valid_utf8(c.bytes), !c.at.has_value());
    }
}

}  // namespace
}  // namespace harlune::text
