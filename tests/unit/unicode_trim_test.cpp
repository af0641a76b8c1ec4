#include <gtest/gtest.h>

#include "core/util/unicode_text.hpp"

using harlune::text::trim_unicode;

TEST(TrimUnicodeSpace, RemovesWhiteSpaceCodePointsAtBothEndsOnly) {
    EXPECT_EQ(trim_unicode(" \t\r\n\v\f{}\r\n"), "{}");
    EXPECT_EQ(trim_unicode("\xC2\x85\xC2\xA0\xE1\x9A\x80{ }\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9"), "{ }");
    EXPECT_EQ(trim_unicode("\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80x\xE2\x80\x80"), "x");
    EXPECT_EQ(trim_unicode(" \xC2\xA0 "), "");
    EXPECT_EQ(trim_unicode(""), "");
    // Not white space: zero-width space, byte order mark, the information separators, a letter with a
    // continuation byte that looks like one.
    for (std::string_view kept : {"\xE2\x80\x8B", "\xEF\xBB\xBF", "\x1F", "\xC3\xA0"}) {
        EXPECT_EQ(trim_unicode(kept), kept);
    }
}
