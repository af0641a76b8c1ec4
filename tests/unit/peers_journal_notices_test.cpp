// What a mirror tells its operator about conditions that last: when found, then at most once a period;
// and the search that finds where two journals part.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "core/peers/mirror_notices.hpp"
#include "core/peers/seq_boundary.hpp"

using namespace harlune;
using std::chrono::minutes;
using std::chrono::seconds;

TEST(MirrorNotices, ALastingConditionIsToldWhenFoundThenOncePerPeriod) {
    const auto t0 = MirrorNotices::Clock::time_point{} + minutes(100);
    MirrorNotices notices(minutes(10));
    EXPECT_TRUE(notices.diverged(20, 25, t0));
    EXPECT_FALSE(notices.diverged(20, 25, t0 + seconds(30)));
    EXPECT_FALSE(notices.diverged(20, 25, t0 + minutes(10) - seconds(1)));
    EXPECT_TRUE(notices.diverged(20, 25, t0 + minutes(10)));
    // Found at another seq: a new finding, told at once.
    EXPECT_TRUE(notices.diverged(19, 25, t0 + minutes(11)));
    ASSERT_TRUE(notices.divergence());
    EXPECT_EQ(notices.divergence()->first_seq, 19u);

    // Ended, then found again: told at once.
    notices.in_step();
    EXPECT_FALSE(notices.divergence());
    EXPECT_TRUE(notices.diverged(19, 25, t0 + minutes(12)));

    EXPECT_TRUE(notices.ahead(t0 + minutes(13)));
    EXPECT_FALSE(notices.divergence());
    EXPECT_FALSE(notices.ahead(t0 + minutes(14)));
    EXPECT_TRUE(notices.ahead(t0 + minutes(23)));

    EXPECT_TRUE(notices.halted());
    EXPECT_FALSE(notices.halted());
}

TEST(SeqBoundary, FindsTheFirstSeqAtWhichAPropertyHoldsInLogarithmicProbes) {
    for (std::uint64_t end : {1u, 2u, 7u, 1000u, 1000000u}) {
        for (std::uint64_t first : {std::uint64_t{1}, end / 2 + 1, end}) {
            SeqBoundary search(0, end);
            int probes = 0;
            while (!search.done()) {
                const std::uint64_t seq = search.probe();
                ++probes;
                if (seq >= first) {
                    search.holds(seq);
                } else {
                    search.fails(seq);
                }
            }
            EXPECT_EQ(search.first(), first) << end;
            EXPECT_LE(probes, 21) << end;
        }
    }
}
