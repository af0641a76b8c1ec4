// The gossip receive task between two real endpoints on 127.0.0.1: only a verified announcement of this
// world reaches the peer table.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <functional>
#include <thread>

#include "core/engine/app_state.hpp"
#include "core/p2p/gossip/gossip.hpp"
#include "core/peers/announce.hpp"
#include "core/peers/p2p_start.hpp"
#include "core/peers/peer_tasks.hpp"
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

class GossipReceiveTest : public p2p::testing::LoopbackFixture {
  protected:
    void TearDown() override {
        for (auto& g : layers_) g.close();
        LoopbackFixture::TearDown();
    }

    gossip::Gossip start_gossip(p2p::Endpoint& ep) {
        auto g = gossip::Gossip::start(io_.get_executor(), ep);
        p2p::Router router(ep);
        EXPECT_TRUE(router.accept(std::string(gossip::kGossipAlpn), g.handler()).ok());
        router.spawn();
        layers_.push_back(g);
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

    Config config;
    config.world_id = "w";
    auto state =
        std::make_shared<AppState>(std::move(config), EngineState{}, EventChannel::make(kEventCapacity));

    auto gossip_b = start_gossip(ep_b);
    auto sub_b = gossip_b.subscribe(topic, {});
    ASSERT_TRUE(sub_b.ok());
    asio::co_spawn(io_, gossip_receive_loop(std::move(sub_b->receiver), state), asio::detached);

    auto gossip_a = start_gossip(ep_a);
    std::vector<p2p::EndpointId> bootstrap{ep_b.id()};
    auto sub_a = gossip_a.subscribe(topic, bootstrap);
    ASSERT_TRUE(sub_a.ok());
    auto up = std::make_shared<std::atomic<bool>>(false);
    asio::co_spawn(io_, watch_neighbours(std::move(sub_a->receiver), up), asio::detached);
    ASSERT_TRUE(eventually([&] { return up->load(); }));

    const std::string id_a = key_a.public_id().to_text();
    Announce other_world{id_a, 1, 0, 1, "W"};
    Announce forged{id_a, 1, 0, 1, "w"};  // signed by a key that is not the announced one
    ASSERT_TRUE(sub_a->sender.broadcast("not json").ok());
    ASSERT_TRUE(sub_a->sender.broadcast(signed_announcement(key_a, other_world)).ok());
    ASSERT_TRUE(sub_a->sender.broadcast(signed_announcement(p2p::SecretKey::generate(), forged)).ok());
    ASSERT_TRUE(sub_a->sender.broadcast(signed_announcement(key_a, Announce{id_a, 9, 8, 7, "w"})).ok());

    ASSERT_TRUE(eventually([&] { return peer_count(state) > 0; }));
    auto peers = state->peers.try_read();
    ASSERT_TRUE(peers);
    ASSERT_EQ((*peers)->size(), 1u);
    const PeerInfo& info = (*peers)->at(id_a);
    EXPECT_EQ(info.seq, 9u);
    EXPECT_EQ(info.settled_seq, 8u);
    EXPECT_TRUE(info.verified);
}
