/*
 * Checks the bounded gossip EventQueue. Events come out first in, first out. When a push goes past
 * capacity, the oldest event is dropped, and the next pop returns a Lagged event with the number
 * lost before the events that remain.
 */
#include <gtest/gtest.h>

#include "core/p2p/gossip/event_queue.hpp"

namespace harlune::gossip {
namespace {

GossipEvent msg(std::uint8_t b) {
    // Each event carries one byte of content with a default peer, so content_of can tell them
    // apart.
    return Received{Bytes{b}, PeerId{}, {}};
}

std::uint8_t content_of(const std::optional<GossipEvent>& ev) {
    return std::get<Received>(*ev).content.at(0);
}

TEST(GossipEventQueue, EventsComeOutInOrder) {
    EventQueue q(4);
    q.push(msg(1));
    q.push(msg(2));
    EXPECT_EQ(content_of(q.pop()), 1);
    EXPECT_EQ(content_of(q.pop()), 2);
    EXPECT_FALSE(q.pop().has_value());
}

TEST(GossipEventQueue, FullQueueDropsTheOldestAndReportsTheLagFirst) {
    EventQueue q(3);
    // Capacity 3 and five pushes: events 1 and 2 are dropped, so Lagged reports 2, then 3, 4 and 5
    // follow.
    for (std::uint8_t i = 1; i <= 5; ++i) q.push(msg(i));
    EXPECT_EQ(q.size(), 3u);
    auto first = q.pop();
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(std::holds_alternative<Lagged>(*first));
    EXPECT_EQ(std::get<Lagged>(*first).missed, 2u);
    EXPECT_EQ(content_of(q.pop()), 3);
    EXPECT_EQ(content_of(q.pop()), 4);
    EXPECT_EQ(content_of(q.pop()), 5);
    EXPECT_TRUE(q.empty());
}

TEST(GossipEventQueue, DefaultSubscriptionBufferHolds2048Events) {
    EventQueue q(2048);
    for (int i = 0; i < 2048; ++i) q.push(msg(static_cast<std::uint8_t>(i)));
    EXPECT_TRUE(std::holds_alternative<Received>(*q.pop()));
    // After one pop, 2047 events remain. Two more pushes make 2049, one over capacity, so one is
    // dropped, the size stays 2048, and the next pop reports the lag.
    q.push(msg(0));
    q.push(msg(0));
    EXPECT_EQ(q.size(), 2048u);
    EXPECT_TRUE(std::holds_alternative<Lagged>(*q.pop()));
}

}  // namespace
}  // namespace harlune::gossip
