#include <gtest/gtest.h>

#include "core/util/unicode_space.hpp"

using harlune::trim_unicode_space;

TEST(TrimUnicodeSpace, RemovesWhiteSpaceCodePointsAtBothEndsOnly) {
    EXPECT_EQ(trim_unicode_space(" \t\r\n\v\f{}\r\n"), "{}");
    EXPECT_EQ(trim_unicode_space("\xC2\x85\xC2\xA0\xE1\x9A\x80{ }\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9"), "{ }");
    EXPECT_EQ(trim_unicode_space("\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80x\xE2\x80\x80"), "x");
    EXPECT_EQ(trim_unicode_space(" \xC2\xA0 "), "");
    EXPECT_EQ(trim_unicode_space(""), "");
    // Not white space: zero-width space, byte order mark, the information separators, a letter with a
    // continuation byte that looks like one.
    for (std::string_view kept : {"\xE2\x80\x8B", "\xEF\xBB\xBF", "\x1F", "\xC3\xA0"}) {
        EXPECT_EQ(trim_unicode_space(kept), kept);
    }
}
