// The bounds on journal pulls served at once: refusals with their reason, and a newer pull of one id
// taking the place of its oldest stalled one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/peers/pull_slots.hpp"

using namespace harlune;

namespace {

// Admits a pull of `peer`, counting into `replaced` when a newer one takes its place.
PullSlots::Admission admit(PullSlots& slots, const std::string& peer, bool listed, int& replaced) {
    return slots.take(peer, listed, [&replaced] { ++replaced; });
}

}  // namespace

TEST(PullSlots, APullPastABoundIsRefusedWithTheBoundInItsReason) {
    struct Case {
        const char* what;
        bool listed;
        std::vector<std::string> earlier;  // ids of pulls already running, none stalled
        std::string refusal;
    };
    const Case cases[] = {
        {"per id", true, {"a", "a"}, "busy: 2 pulls of this peer in progress"},
        {"per id, open read", false, {"a", "a"}, "busy: 2 pulls of this peer in progress"},
        {"shared", false, {"b", "c", "d"}, "busy: 3 pulls of peers outside the allow list in progress"},
    };
    for (const auto& c : cases) {
        PullSlots slots(PullLimits{2, 3});
        int replaced = 0;
        std::vector<PullSlots::Ticket> held;
        for (const auto& id : c.earlier) {
            auto a = admit(slots, id, c.listed, replaced);
            ASSERT_TRUE(a.ticket) << c.what << ": " << a.refusal;
            held.push_back(std::move(*a.ticket));
        }
        auto refused = admit(slots, "a", c.listed, replaced);
        EXPECT_FALSE(refused.ticket) << c.what;
        EXPECT_EQ(refused.refusal, c.refusal) << c.what;
        EXPECT_EQ(replaced, 0) << c.what;
        // A listed id is bounded per id only.
        EXPECT_TRUE(admit(slots, "z", true, replaced).ticket) << c.what;
    }
}

TEST(PullSlots, ANewerPullTakesThePlaceOfItsIdsOldestStalledPull) {
    PullSlots slots(PullLimits{2, 16});
    int first_replaced = 0;
    int second_replaced = 0;
    auto first = admit(slots, "m", true, first_replaced);
    auto second = admit(slots, "m", true, second_replaced);
    ASSERT_TRUE(first.ticket && second.ticket);
    first.ticket->stalled(true);
    second.ticket->stalled(true);

    int third_replaced = 0;
    auto third = admit(slots, "m", true, third_replaced);  // a restarted puller
    ASSERT_TRUE(third.ticket) << third.refusal;
    EXPECT_EQ(first_replaced, 1);
    EXPECT_EQ(second_replaced, 0);

    // The replaced pull's release frees nothing: its place went to the third.
    first.ticket.reset();
    second.ticket->stalled(false);
    third.ticket->stalled(false);
    int fourth_replaced = 0;
    auto fourth = admit(slots, "m", true, fourth_replaced);
    EXPECT_FALSE(fourth.ticket);
    EXPECT_EQ(fourth.refusal, "busy: 2 pulls of this peer in progress");

    second.ticket.reset();  // a release lets the next one in
    EXPECT_TRUE(admit(slots, "m", true, fourth_replaced).ticket);
}

TEST(PullSlots, AStalledPullIsTakenOnlyByItsOwnId) {
    PullSlots slots(PullLimits{2, 2});
    int replaced = 0;
    auto one = admit(slots, "one", false, replaced);
    auto two = admit(slots, "two", false, replaced);
    ASSERT_TRUE(one.ticket && two.ticket);
    one.ticket->stalled(true);
    two.ticket->stalled(true);
    auto stranger = admit(slots, "three", false, replaced);
    EXPECT_FALSE(stranger.ticket);
    EXPECT_EQ(stranger.refusal, "busy: 2 pulls of peers outside the allow list in progress");
    EXPECT_EQ(replaced, 0);

    // The shared bound is full too, but "one" may replace its own stalled pull.
    auto again = admit(slots, "one", false, replaced);
    EXPECT_TRUE(again.ticket) << again.refusal;
    EXPECT_EQ(replaced, 1);
}
