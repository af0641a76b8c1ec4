/*
 * Checks that unix_now reports seconds past a fixed lower bound.
 */
#include "core/util/time.hpp"

#include <gtest/gtest.h>

TEST(UnixNow, IsAfterTheYear2020) {
    EXPECT_GT(harlune::unix_now(), 1577836800u);
}
