// The gossip protocol played out on an in-memory network of nodes with a simulated clock.
#include <gtest/gtest.h>

#include <algorithm>

#include "unit/gossip_sim_net.hpp"

namespace harlune::gossip::sim {
namespace {

const TopicId kTopic = topic_id(7);

GossipOptions options(std::uint64_t seed = 1) {
    GossipOptions o;
    o.seed = seed;
    return o;
}

// Node k bootstraps only node k-1.
void start_line(SimNet& net, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k)
        net.start(k, kTopic, k == 0 ? std::vector<std::size_t>{} : std::vector{k - 1});
}

TEST(GossipNetwork, FiveNodesInALineEachDeliverEveryBroadcastExactlyOnce) {
    // The broadcast starts from each end and from the middle, each with its own seed.
    for (std::size_t origin : {0u, 2u, 4u}) {
        SimNet net(options(origin + 1));
        start_line(net, 5);
        net.run_for(2'000);
        const std::string text = "from " + std::to_string(origin);
        // An empty optional means the broadcast was accepted.
        ASSERT_FALSE(net.broadcast(origin, kTopic, text_bytes(text)).has_value());
        net.run_for(2'000);
        for (std::size_t k = 0; k < 5; ++k) {
            const auto want = k == origin ? std::vector<std::string>{} : std::vector<std::string>{text};
            EXPECT_EQ(net.received(k), want) << "origin " << origin << " node " << k;
        }
    }
}

TEST(GossipNetwork, LineOfFiveWithoutNeighbourExchangeStillDeliversOnce) {
    // min_active 0: nobody dials beyond its bootstrap, so the overlay is exactly the line and every message
    // must be relayed hop by hop.
    GossipOptions o = options();
    o.min_active = 0;
    SimNet net(o);
    start_line(net, 5);
    net.run_for(2'000);
    // In a pure line, no node can have more than its two line neighbours.
    for (std::size_t k = 0; k < 5; ++k) EXPECT_LE(net.state(k).neighbours(kTopic).size(), 2u) << k;
    net.broadcast(0, kTopic, text_bytes("a"));
    net.broadcast(4, kTopic, text_bytes("b"));
    net.run_for(2'000);
    // Each end gets only the other end's message. Middle nodes get both in no fixed order, so
    // their lists are sorted first.
    EXPECT_EQ(net.received(0), std::vector<std::string>{"b"});
    EXPECT_EQ(net.received(4), std::vector<std::string>{"a"});
    for (std::size_t k = 1; k < 4; ++k) {
        auto got = net.received(k);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, (std::vector<std::string>{"a", "b"})) << k;
    }
}

TEST(GossipNetwork, BroadcastOverTheLimitIsRefusedAndNothingIsSent) {
    SimNet net(options());
    start_line(net, 2);
    net.run_for(1'000);
    // Over the limit, nothing is sent. Exactly at the limit, the message reaches node 1 unchanged.
    EXPECT_EQ(net.broadcast(0, kTopic, Bytes(kMaxMessageBytes + 1, 'x')), GossipError::message_too_large);
    EXPECT_FALSE(net.broadcast(0, kTopic, Bytes(kMaxMessageBytes, 'y')).has_value());
    net.run_for(1'000);
    EXPECT_EQ(net.received(1), std::vector<std::string>{std::string(kMaxMessageBytes, 'y')});
}

TEST(GossipNetwork, BroadcastOnATopicNotJoinedIsRefused) {
    SimNet net(options());
    start_line(net, 1);
    EXPECT_EQ(net.broadcast(0, topic_id(9), text_bytes("x")), GossipError::not_subscribed);
}

TEST(GossipNetwork, LateStarterReceivesLaterBroadcasts) {
    SimNet net(options());
    start_line(net, 3);
    net.run_for(1'000);
    net.broadcast(0, kTopic, text_bytes("early"));
    net.run_for(1'000);
    net.start(3, kTopic, {2});
    net.run_for(1'000);
    net.broadcast(0, kTopic, text_bytes("late"));
    net.run_for(1'000);
    EXPECT_EQ(net.received(3), std::vector<std::string>{"late"});
    EXPECT_EQ(net.received(1), (std::vector<std::string>{"early", "late"}));
    EXPECT_EQ(net.received(2), (std::vector<std::string>{"early", "late"}));
}

TEST(GossipNetwork, DuplicateBootstrapIdsCountOnce) {
    SimNet net(options());
    net.start(0, kTopic, {});
    // Repeats of node 0 collapse to one dial, and node 1's own id is never dialled.
    net.start(1, kTopic, {0, 0, 0, 1});  // its own id too
    net.run_for(1'000);
    EXPECT_EQ(net.dials_to(1, 0), 1u);
    EXPECT_EQ(net.dials_to(1, 1), 0u);
    EXPECT_EQ(net.state(1).neighbours(kTopic), std::vector<PeerId>{node_id(0)});
    EXPECT_EQ(net.link_count(), 2u);  // one link, two ends
    net.broadcast(0, kTopic, text_bytes("once"));
    net.run_for(1'000);
    EXPECT_EQ(net.received(1), std::vector<std::string>{"once"});
}

TEST(GossipNetwork, DialsToAnAbsentBootstrapBackOffUpToTheCap) {
    GossipOptions o = options();
    o.backoff_initial_ms = 500;
    o.backoff_max_ms = 8'000;
    // The third argument matches the 100 ms added to every gap checked below.
    SimNet net(o, 5, 100);
    net.node(1);  // exists, never started
    net.start(0, kTopic, {1});
    net.run_for(60'000);
    const auto& t = net.node(0).dial_times_ms;
    ASSERT_GE(t.size(), 6u);
    // Gaps: the dial timeout plus 0.5, 1, 2, 4, then 8 s (each with up to a quarter more of jitter).
    std::uint64_t base = 500;
    // Trace: the first gap lies in [600, 726] ms. The base then doubles to 1000, 2000, 4000 and
    // stays at 8000, where the bound is 100 + 8000 + 2000 + 1.
    for (std::size_t k = 1; k < t.size(); ++k) {
        const std::uint64_t gap = t[k] - t[k - 1];
        EXPECT_GE(gap, 100 + base) << k;
        EXPECT_LE(gap, 100 + base + base / 4 + 1) << k;
        base = std::min<std::uint64_t>(base * 2, 8'000);
    }
    // With gaps this long, 60 s leaves room for no more than twelve dials.
    EXPECT_LE(t.size(), 12u);
}

TEST(GossipNetwork, NodeThatLeavesAndComesBackReceivesAgain) {
    GossipOptions o = options(3);
    o.min_active = 0;  // a pure line: node 2 is the only bridge
    SimNet net(o);
    start_line(net, 5);
    net.run_for(1'000);
    // Node 2 is stopped, cutting the line between node 1 and node 3.
    net.stop(2);
    net.run_for(20'000);
    // Node 3 bootstraps node 2 and keeps retrying it, spaced by the back-off rather than hammering.
    const std::size_t retries = net.dials_to(3, 2) - 1;
    EXPECT_GE(retries, 3u);
    EXPECT_LE(retries, 8u);
    net.broadcast(0, kTopic, text_bytes("while away"));
    net.run_for(1'000);
    EXPECT_EQ(net.received(1), std::vector<std::string>{"while away"});
    // With the bridge down, nothing reaches node 3.
    EXPECT_TRUE(net.received(3).empty());

    net.start(2, kTopic, {1});
    net.run_for(40'000);  // longer than the longest back-off so node 3 is back too
    net.broadcast(0, kTopic, text_bytes("back"));
    net.run_for(1'000);
    EXPECT_EQ(net.received(2), std::vector<std::string>{"back"});
    EXPECT_EQ(net.received(3), std::vector<std::string>{"back"});
    EXPECT_EQ(net.received(4), std::vector<std::string>{"back"});
    // Node 1 keeps both messages in the order they were sent.
    EXPECT_EQ(net.received(1), (std::vector<std::string>{"while away", "back"}));
}

TEST(GossipNetwork, AddressesLearntFromNeighboursReachTheTransport) {
    SimNet net(options());
    start_line(net, 3);
    net.run_for(1'000);
    // Node 2 only bootstrapped node 1; it hears of node 0 (with its address) from node 1.
    bool learnt = false;
    for (const LearnAddrs& l : net.node(2).learnt) {
        // Node 2 may have several records for node 0; one of them must carry exactly node 0's
        // address.
        if (l.peer == node_id(0)) learnt = learnt || l.addrs == std::vector<Addr>{node_addr(0)};
    }
    EXPECT_TRUE(learnt);
}

TEST(GossipNetwork, FullNodesMakeRoomAndEveryoneStillReceives) {
    GossipOptions o = options(5);
    o.max_active = 4;
    o.min_active = 2;
    SimNet net(o);
    const std::size_t n = 16;
    net.start(0, kTopic, {});
    // Fifteen nodes all bootstrap node 0, which holds at most four, so links have to be shed and
    // rebuilt elsewhere.
    for (std::size_t k = 1; k < n; ++k) net.start(k, kTopic, {0});  // a star on a node that holds only 4
    net.run_for(120'000);
    for (std::size_t k = 0; k < n; ++k) EXPECT_LE(net.state(k).neighbours(kTopic).size(), 4u) << k;
    for (std::size_t origin : {0u, 9u}) {
        net.broadcast(origin, kTopic, text_bytes("m" + std::to_string(origin)));
    }
    net.run_for(2'000);
    for (std::size_t k = 0; k < n; ++k) {
        // Each origin misses only its own message, so nodes 0 and 9 get one and every other node
        // gets two.
        std::size_t want = (k == 0 || k == 9) ? 1 : 2;
        EXPECT_EQ(net.received(k).size(), want) << k;
    }
}

TEST(GossipNetwork, RandomTreesOfTwentyDeliverEveryBroadcastExactlyOnce) {
    for (std::uint64_t seed = 1; seed <= 5; ++seed) {
        SimNet net(options(seed));
        std::mt19937_64 rng(seed);
        const std::size_t n = 20;
        net.start(0, kTopic, {});
        // Each new node bootstraps a random earlier node, so the overlay begins as a connected
        // random tree.
        for (std::size_t k = 1; k < n; ++k) net.start(k, kTopic, {static_cast<std::size_t>(rng() % k)});
        net.run_for(5'000);
        // Origins may repeat. Each of the ten messages should reach the other 19 nodes.
        for (int m = 0; m < 10; ++m) net.broadcast(rng() % n, kTopic, text_bytes("m" + std::to_string(m)));
        net.run_for(5'000);
        std::size_t total = 0;
        for (std::size_t k = 0; k < n; ++k) {
            auto got = net.received(k);
            std::sort(got.begin(), got.end());
            // After sorting, any duplicate would sit next to its twin.
            EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end()) << "duplicate at node " << k;
            total += got.size();
        }
        // Trace: 10 messages times 19 receivers gives 190.
        EXPECT_EQ(total, 10u * (n - 1)) << "seed " << seed;
    }
}

TEST(GossipNetwork, QuitTellsNeighboursAndIdleLinksClose) {
    SimNet net(options());
    start_line(net, 2);
    net.run_for(1'000);
    ASSERT_EQ(net.state(0).neighbours(kTopic).size(), 1u);
    EXPECT_FALSE(net.quit(1, kTopic).has_value());
    net.run_for(100);
    // Node 0 drops node 1 within 100 ms of the quit.
    EXPECT_TRUE(net.state(0).neighbours(kTopic).empty());
    // Waiting past the default idle timeout lets the now unused link close at both ends.
    net.run_for(GossipOptions{}.idle_link_ms + 1'000);
    EXPECT_EQ(net.link_count(), 0u);
}

}  // namespace
}  // namespace harlune::gossip::sim
