// The pace a journal pull must keep: each window judged on what it moved alone.
#include <gtest/gtest.h>

#include <vector>

#include "core/peers/pull_pace.hpp"

namespace harlune {
namespace {

TEST(PullPace, EachWindowMustMoveItsShareOnItsOwn) {
    struct Case {
        std::vector<std::uint64_t> totals;  // bytes moved in all at each window's end
        std::vector<bool> kept;
    };
    // 1,000 bytes/s over 100 ms windows: 100 bytes a window.
    const Case cases[] = {
        {{100, 200, 300}, {true, true, true}},
        {{99}, {false}},
        {{1000, 1050}, {true, false}},  // a burst does not pay for a later stall
        {{0, 0}, {false, false}},
    };
    for (const auto& c : cases) {
        PullPace pace(PullPaceLimits{1000, std::chrono::milliseconds(100)});
        ASSERT_EQ(pace.window_bytes(), 100u);
        std::vector<bool> kept;
        for (std::uint64_t total : c.totals) kept.push_back(pace.window_ends(total));
        EXPECT_EQ(kept, c.kept);
    }
}

TEST(PullPace, AWindowNotJudgedCountsNothingTowardsTheNext) {
    PullPace pace(PullPaceLimits{1000, std::chrono::milliseconds(100)});
    pace.rebase(5000);  // bytes moved while the pace was off
    EXPECT_FALSE(pace.window_ends(5050));
    EXPECT_TRUE(pace.window_ends(5150));
    EXPECT_TRUE(PullPace(PullPaceLimits{0, std::chrono::milliseconds(100)}).window_ends(0));  // no pace
}

}  // namespace
}  // namespace harlune
