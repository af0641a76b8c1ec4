// The gossip receive task between two real endpoints on 127.0.0.1: only a verified announcement of this
// world reaches the peer table.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <functional>
#include <thread>

#include "core/p2p/gossip/gossip.hpp"
#include "core/peers/announce.hpp"
#include "core/shell/app_state.hpp"
#include "core/shell/p2p_start.hpp"
#include "core/shell/peer_tasks.hpp"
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
    auto topic = world_topic("w");
    auto state = world_state();
    start_receiving(ep_b, state);

    auto gossip_a = start_gossip(ep_a);
    std::vector<p2p::EndpointId> bootstrap{ep_b.id()};
    auto sub_a = gossip_a.subscribe(topic, bootstrap);
    ASSERT_TRUE(sub_a.has_value());
    auto up = std::make_shared<std::atomic<bool>>(false);
    asio::co_spawn(io_, watch_neighbours(std::move(sub_a->receiver), up), asio::detached);
    ASSERT_TRUE(eventually([&] { return up->load(); }));

    const std::string id_a = key_a.public_id().to_text();
    Announce other_world{id_a, 1, 0, 1, "W"};
    Announce forged{id_a, 1, 0, 1, "w"};  // signed by a key that is not the announced one
    ASSERT_TRUE(sub_a->sender.broadcast("not json").has_value());
    ASSERT_TRUE(sub_a->sender.broadcast(signed_announcement(key_a, other_world)).has_value());
    ASSERT_TRUE(sub_a->sender.broadcast(signed_announcement(p2p::SecretKey::generate(), forged)).has_value());
    ASSERT_TRUE(sub_a->sender.broadcast(signed_announcement(key_a, Announce{id_a, 9, 8, 7, "w"})));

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

    auto gossip_real = start_gossip(ep_real);
    std::vector<p2p::EndpointId> bootstrap{ep_node.id()};
    auto sub_real = gossip_real.subscribe(topic, bootstrap);
    ASSERT_TRUE(sub_real.has_value());
    auto up = std::make_shared<std::atomic<bool>>(false);
    asio::co_spawn(io_, watch_neighbours(std::move(sub_real->receiver), up), asio::detached);
    ASSERT_TRUE(eventually([&] { return up->load(); }));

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
    ASSERT_TRUE(sub_real->sender.broadcast(signed_announcement(key_real, Announce{id_real, 9, 8, 7, "w"}))
                    .has_value());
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
