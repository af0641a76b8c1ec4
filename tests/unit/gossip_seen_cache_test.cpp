/*
 * Checks the cache that filters repeated messages by id: a second insert of a remembered id
 * returns false, and an id is dropped once its age reaches the time limit or when it is the oldest
 * in a full cache. An earlier clock reading does not bring back a dropped id, and the last test
 * checks that the message id changes with each of its four inputs.
 */
#include <gtest/gtest.h>

#include "core/p2p/gossip/message_id.hpp"
#include "core/p2p/gossip/seen_cache.hpp"

namespace harlune::gossip {
namespace {

MessageId id(std::uint8_t b) {
    MessageId m{};
    m.fill(b);
    return m;
}

TEST(GossipSeenCache, SecondSightingIsADuplicate) {
    SeenCache c(8, 1000);
    EXPECT_TRUE(c.insert(id(1), 0));
    EXPECT_FALSE(c.insert(id(1), 10));
    EXPECT_TRUE(c.insert(id(2), 10));
}

TEST(GossipSeenCache, IdIsForgottenWhenItsTimeIsUp) {
    SeenCache c(8, 1000);
    c.insert(id(1), 0);
    EXPECT_TRUE(c.contains(id(1), 999));
    // With a 1000 ms limit, an id inserted at 0 is still held at 999 and is gone at exactly 1000.
    EXPECT_FALSE(c.contains(id(1), 1000));
    EXPECT_TRUE(c.insert(id(1), 1000));
}

TEST(GossipSeenCache, FullCacheForgetsTheOldestFirst) {
    SeenCache c(3, 1'000'000);
    for (std::uint8_t i = 1; i <= 4; ++i) c.insert(id(i), i);
    EXPECT_EQ(c.size(), 3u);
    EXPECT_FALSE(c.contains(id(1), 5));
    EXPECT_TRUE(c.contains(id(2), 5));
    EXPECT_TRUE(c.contains(id(4), 5));
}

TEST(GossipSeenCache, ClockGoingBackwardsDoesNotRevive) {
    SeenCache c(8, 100);
    c.insert(id(1), 1000);
    c.insert(id(2), 1200);  // id 1 expired
    EXPECT_FALSE(c.contains(id(1), 500));
    EXPECT_TRUE(c.contains(id(2), 500));
}

TEST(GossipMessageId, DependsOnEveryPart) {
    TopicId t{};
    PeerId o{};
    Nonce n{};
    Bytes p{1, 2, 3};
    const MessageId base = message_id(t, o, n, p);
    EXPECT_EQ(base, message_id(t, o, n, p));
    TopicId t2 = t;
    t2[0] = 1;
    PeerId o2 = o;
    o2[31] = 1;
    Nonce n2 = n;
    n2[15] = 1;
    Bytes p2{1, 2, 4};
    EXPECT_NE(base, message_id(t2, o, n, p));
    EXPECT_NE(base, message_id(t, o2, n, p));
    EXPECT_NE(base, message_id(t, o, n2, p));
    EXPECT_NE(base, message_id(t, o, n, p2));
}

}  // namespace
}  // namespace harlune::gossip
