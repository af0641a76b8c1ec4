// The gossip receive task between two real endpoints on 127.0.0.1: only a verified announcement of this
// world reaches the peer table.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "core/p2p/gossip/gossip.hpp"
#include "core/p2p/network_of.hpp"
#include "core/peers/announce.hpp"
#include "core/peers/peer_info.hpp"
#include "core/shell/app_state.hpp"
#include "core/shell/p2p_start.hpp"
#include "core/shell/peer_tasks.hpp"
#include "core/util/time.hpp"
#include "gossip_raw_link.hpp"
#include "p2p_fixture.hpp"

using namespace harlune;
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// Waits up to `limit` for `cond`; the limit only bounds a failing test.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return cond();
}

asio::awaitable<void> watch_neighbours(gossip::GossipReceiver rx, std::shared_ptr<std::atomic<bool>> up) {
    for (;;) {
        auto ev = co_await rx.next();
        if (!ev) break;
        if (std::holds_alternative<gossip::NeighbourUp>(*ev)) *up = true;
    }
}

// What a subscriber got that one neighbour passed on, counted until that neighbour's link went down.
struct FromNeighbour {
    std::size_t received = 0;
    std::uint64_t missed = 0;  // events dropped for a slow subscriber, from anyone
};

asio::awaitable<void> count_until_down(gossip::GossipReceiver rx, gossip::PeerId who,
                                       std::shared_ptr<p2p::testing::Mailbox<FromNeighbour>> out) {
    FromNeighbour seen;
    for (;;) {
        auto ev = co_await rx.next();
        if (!ev) break;
        if (const auto* r = std::get_if<gossip::Received>(&*ev)) {
            if (r->delivered_from == who) ++seen.received;
        } else if (const auto* l = std::get_if<gossip::Lagged>(&*ev)) {
            seen.missed += l->missed;
        } else if (const auto* d = std::get_if<gossip::NeighbourDown>(&*ev); d && d->peer == who) {
            out->push(seen);
            break;
        }
    }
}

class GossipReceiveTest : public p2p::testing::LoopbackFixture {
  protected:
    void TearDown() override {
        for (auto& g : layers_) g.close();
        LoopbackFixture::TearDown();
    }

    gossip::Gossip start_gossip(p2p::Endpoint& ep) {
        auto g = gossip::Gossip::start(io_.get_executor(), ep);
        p2p::Router router(ep);
        EXPECT_TRUE(router.accept(std::string(gossip::kGossipAlpn), g.handler()).has_value());
        router.spawn();
        layers_.push_back(g);
        return g;
    }

    // A node of world "w" with an empty peer table.
    static AppHandle world_state() {
        Config config;
        config.world_id = "w";
        return std::make_shared<AppState>(std::move(config), EngineState{},
                                          EventChannel::make(kEventCapacity));
    }

    // Starts gossip on `ep` and the receive task that records into `state`; gives the gossip layer.
    gossip::Gossip start_receiving(p2p::Endpoint& ep, const AppHandle& state) {
        auto g = start_gossip(ep);
        auto sub = g.subscribe(world_topic("w"), {});
        EXPECT_TRUE(sub.has_value());
        asio::co_spawn(io_, gossip_receive_loop(std::move(sub->receiver), state), asio::detached);
        return g;
    }

    // Starts gossip on `ep`, joins the world topic with `node` as bootstrap and waits until `node` is a
    // neighbour; gives the sending half (or nothing when that failed).
    std::optional<gossip::GossipSender> join_through(p2p::Endpoint& ep, const p2p::Endpoint& node) {
        auto g = start_gossip(ep);
        std::vector<p2p::EndpointId> bootstrap{node.id()};
        auto sub = g.subscribe(world_topic("w"), bootstrap);
        EXPECT_TRUE(sub.has_value());
        if (!sub) return std::nullopt;
        auto up = std::make_shared<std::atomic<bool>>(false);
        asio::co_spawn(io_, watch_neighbours(std::move(sub->receiver), up), asio::detached);
        if (!eventually([&] { return up->load(); })) return std::nullopt;
        return sub->sender;
    }

    std::size_t peer_count(const AppHandle& state) {
        auto peers = state->peers.try_read();
        return peers ? (*peers)->size() : 0;
    }

  private:
    std::vector<gossip::Gossip> layers_;
};

}  // namespace

TEST_F(GossipReceiveTest, OnlyAVerifiedAnnouncementOfThisWorldIsRecorded) {
    const auto key_a = p2p::SecretKey::generate();
    auto ep_a = make_endpoint();
    auto ep_b = make_endpoint();
    introduce(ep_a, ep_b);
    introduce(ep_b, ep_a);
    auto state = world_state();
    start_receiving(ep_b, state);

    auto sender_a = join_through(ep_a, ep_b);
    ASSERT_TRUE(sender_a.has_value());

    const std::string id_a = key_a.public_id().to_text();
    Announce other_world{id_a, 1, 0, 1, "W"};
    Announce forged{id_a, 1, 0, 1, "w"};  // signed by a key that is not the announced one
    ASSERT_TRUE(sender_a->broadcast("not json").has_value());
    ASSERT_TRUE(sender_a->broadcast(signed_announcement(key_a, other_world)).has_value());
    ASSERT_TRUE(sender_a->broadcast(signed_announcement(p2p::SecretKey::generate(), forged)).has_value());
    ASSERT_TRUE(sender_a->broadcast(signed_announcement(key_a, Announce{id_a, 9, 8, 7, "w"})));

    ASSERT_TRUE(eventually([&] { return peer_count(state) > 0; }));
    auto peers = state->peers.try_read();
    ASSERT_TRUE(peers);
    ASSERT_EQ((*peers)->size(), 1u);
    const PeerInfo& info = (*peers)->at(id_a);
    EXPECT_EQ(info.seq, 9u);
    EXPECT_EQ(info.settled_seq, 8u);
    EXPECT_TRUE(info.verified);
}

TEST_F(GossipReceiveTest, AFloodingNeighbourIsHeldToItsRateAndARealAnnouncementStillGetsThrough) {
    auto ep_node = make_endpoint();
    auto ep_real = make_endpoint();
    auto ep_flood = make_endpoint();
    introduce(ep_real, ep_node);
    introduce(ep_node, ep_real);
    introduce(ep_flood, ep_node);
    auto topic = world_topic("w");
    auto state = world_state();
    auto gossip_node = start_receiving(ep_node, state);
    auto watch = gossip_node.subscribe(topic, {});
    ASSERT_TRUE(watch.has_value());
    auto from_flooder = std::make_shared<p2p::testing::Mailbox<FromNeighbour>>();
    asio::co_spawn(io_, count_until_down(std::move(watch->receiver), ep_flood.id().bytes(), from_flooder),
                   asio::detached);

    auto sender_real = join_through(ep_real, ep_node);
    ASSERT_TRUE(sender_real.has_value());

    // Valid announcements of this world from throwaway keys, each sent many times under fresh ids.
    std::vector<std::string> forged;
    for (int i = 0; i < 500; ++i) {
        const auto key = p2p::SecretKey::generate();
        forged.push_back(signed_announcement(key, Announce{key.public_id().to_text(), 1, 0, 1, "w"}));
    }
    constexpr std::size_t kFlood = 12'000;
    auto link = run(gossip::testing::open_raw_link(ep_flood, ep_node.id()));
    ASSERT_TRUE(link.has_value()) << link.error().message;
    ASSERT_TRUE(run(gossip::testing::write_frames(*link, {gossip::JoinFrame{topic, {}}})).has_value());
    auto flood = [&](std::size_t from, std::size_t to) {
        for (std::size_t n = from; n < to;) {
            std::vector<gossip::Frame> batch;
            for (; n < to && batch.size() < 500; ++n) {
                batch.push_back(
                    gossip::testing::origin_message(topic, ep_flood.id(), n, forged[n % forged.size()]));
            }
            ASSERT_TRUE(run(gossip::testing::write_frames(*link, std::move(batch))).has_value());
        }
    };

    const auto key_real = p2p::SecretKey::generate();
    const std::string id_real = key_real.public_id().to_text();
    flood(0, kFlood / 2);
    ASSERT_TRUE(
        sender_real->broadcast(signed_announcement(key_real, Announce{id_real, 9, 8, 7, "w"})).has_value());
    flood(kFlood / 2, kFlood);
    ASSERT_TRUE(link->finish().has_value());

    // Everything the flooder sent has been read once its link is down. Without a limit every message
    // would have reached the subscriber; held to its rate, a small share did.
    FromNeighbour seen = from_flooder->pop();
    EXPECT_LT(seen.received + seen.missed, kFlood / 2);
    EXPECT_GT(seen.received, 0u);
    // (The receive task may still hold the table's lock for the flooder's last announcements.)
    std::optional<std::uint64_t> seq_real;
    ASSERT_TRUE(eventually([&] {
        auto peers = state->peers.try_read();
        if (peers && (*peers)->contains(id_real)) seq_real = (*peers)->at(id_real).seq;
        return seq_real.has_value();
    }));
    EXPECT_EQ(seq_real, 9u);
}

// One neighbour has filled the table with its own keys and keeps every one of them fresh (the table as
// such a flood leaves it: 4096 entries heard through its network, none older than a minute), and goes
// on with new keys. An honest node joining through another network is counted at once, and the
// neighbour's new keys do not push it out again.
TEST_F(GossipReceiveTest, AnHonestNodeJoiningATableKeptFullByOneNeighboursKeysIsCounted) {
    auto ep_node = make_endpoint();
    auto ep_honest = make_endpoint();
    auto ep_flood = make_endpoint(loopback_options("127.0.9.1"));
    introduce(ep_honest, ep_node);
    introduce(ep_node, ep_honest);
    introduce(ep_flood, ep_node);
    auto topic = world_topic("w");
    auto state = world_state();

    // The flood's keys were refreshed 30 s ago, but its last one, a real key that the neighbour refreshes
    // below, just now.
    const auto marker = p2p::SecretKey::generate();
    const std::string marker_id = marker.public_id().to_text();
    {
        auto peers = state->peers.try_write();
        ASSERT_TRUE(peers);
        const std::string flood_source = p2p::network_text("127.0.9.1");
        for (std::size_t i = 0; i + 1 < kMaxPeers; ++i) {
            record_peer(**peers, Announce{"flood" + std::to_string(i), 1, 0, 1, "w"}, unix_now() - 30,
                        flood_source);
        }
        record_peer(**peers, Announce{marker_id, 1, 0, 1, "w"}, unix_now(), flood_source);
        ASSERT_EQ((*peers)->size(), kMaxPeers);
    }
    start_receiving(ep_node, state);

    auto link = run(gossip::testing::open_raw_link(ep_flood, ep_node.id()));
    ASSERT_TRUE(link.has_value()) << link.error().message;
    ASSERT_TRUE(run(gossip::testing::write_frames(*link, {gossip::JoinFrame{topic, {}}})).has_value());

    auto sender_honest = join_through(ep_honest, ep_node);
    ASSERT_TRUE(sender_honest.has_value());
    const auto key_honest = p2p::SecretKey::generate();
    const std::string id_honest = key_honest.public_id().to_text();
    ASSERT_TRUE(sender_honest->broadcast(signed_announcement(key_honest, Announce{id_honest, 9, 8, 7, "w"}))
                    .has_value());
    ASSERT_TRUE(eventually([&] {
        auto peers = state->peers.try_read();
        return peers && (*peers)->contains(id_honest);
    }));

    // New keys through the flooding neighbour, then its marker refreshed: once the marker shows the new
    // seq, the new keys before it on the same link have been dealt with.
    std::vector<gossip::Frame> frames;
    for (std::uint64_t n = 0; n < 50; ++n) {
        const auto key = p2p::SecretKey::generate();
        frames.push_back(gossip::testing::origin_message(
            topic, ep_flood.id(), n,
            signed_announcement(key, Announce{key.public_id().to_text(), 1, 0, 1, "w"})));
    }
    frames.push_back(gossip::testing::origin_message(
        topic, ep_flood.id(), 50, signed_announcement(marker, Announce{marker_id, 77, 0, 1, "w"})));
    ASSERT_TRUE(run(gossip::testing::write_frames(*link, std::move(frames))).has_value());
    ASSERT_TRUE(eventually([&] {
        auto peers = state->peers.try_read();
        return peers && (*peers)->contains(marker_id) && (*peers)->at(marker_id).seq == 77u;
    }));
    auto peers = state->peers.try_read();
    ASSERT_TRUE(peers);
    EXPECT_EQ((*peers)->size(), kMaxPeers);
    EXPECT_TRUE((*peers)->contains(id_honest));
}
