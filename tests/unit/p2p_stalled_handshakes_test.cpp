// Attackers whose handshakes stall and who try again forty times a second, each from addresses it proves
// by answering a Retry: a stalled handshake place must go to a client whose address holds none, not
// back to the attackers, whether they sit in networks of their own or in the honest client's.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "p2p_hostile_peers.hpp"

namespace harlune::p2p {
namespace {

using namespace std::chrono_literals;
using testing::StalledHandshakesTest;

class P2pRetriedStallsTest : public StalledHandshakesTest {
  protected:
    // The server has `places` handshake places in all and 2 per address; `attackers` hold 2 each and
    // retry every 25 ms. Then a client at `honest` pulls 5 times, each pull's handshake within 5 s.
    void five_pulls_get_through(std::size_t places, const std::vector<std::string>& attackers,
                                const char* honest) {
        start_server([places](EndpointOptions& o) {
            testing::prove_every_handshake(o);
            o.limits.max_handshakes = places;
            o.limits.max_handshakes_per_prefix = 16;
        });
        keep_stalling(attackers, 25ms);
        // The attackers hold their places and keep retrying for a while before anyone honest comes:
        // some of their handshakes have stalled by then.
        for (std::size_t i = 0; i < 2 * attackers.size(); ++i) stalled_->pop();
        std::this_thread::sleep_for(2s);
        EndpointOptions options = loopback_options(honest);
        options.handshake_timeout_ms = 5'000;
        auto client = make_endpoint(options);
        for (int pull = 0; pull < 5; ++pull) {
            // Apart enough that the attackers take back the place the last pull's handshake left.
            std::this_thread::sleep_for(200ms);
            auto got = pull_from(client);
            EXPECT_TRUE(got.has_value()) << "pull " << pull << ": " << got.error().message;
        }
    }
};

// 8 addresses in four networks hold all 16 places of the node.
TEST_F(P2pRetriedStallsTest, StalledPlaceGoesToAClientWithoutOneNotToAttackersInFourNetworks) {
    five_pulls_get_through(16,
                           {"127.0.40.1", "127.0.40.2", "127.0.41.1", "127.0.41.2", "127.0.42.1",
                            "127.0.42.2", "127.0.43.1", "127.0.43.2"},
                           "127.0.0.1");
}

// 8 addresses in the honest client's own network hold all 16 places that network may have.
TEST_F(P2pRetriedStallsTest, StalledPlaceGoesToAClientWithoutOneNotToAttackersInItsOwnNetwork) {
    five_pulls_get_through(32,
                           {"127.0.60.2", "127.0.60.3", "127.0.60.4", "127.0.60.5", "127.0.60.6",
                            "127.0.60.7", "127.0.60.8", "127.0.60.9"},
                           "127.0.60.1");
}

}  // namespace
}  // namespace harlune::p2p
