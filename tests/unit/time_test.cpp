#include <gtest/gtest.h>

#include "core/util/time.hpp"

TEST(UnixNow, IsAfterTheYear2020) { EXPECT_GT(harlune::unix_now(), 1577836800u); }
