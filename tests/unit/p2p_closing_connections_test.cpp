// Peers that declare the longest ack delay the transport allows (16,383 ms), finish a handshake and close
// at once, over and over: each connection they leave lingers on the node as closing or draining. Live
// connections, incoming and the node's own dials, must still find room, and the lingering must end
// whatever the peers declared.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <string>

#include "p2p_hostile_peers.hpp"

namespace harlune::p2p {
namespace {

namespace asio = boost::asio;
using testing::HostilePeersTest;
using testing::kPull;
using testing::PullServer;

class P2pClosingConnectionsTest : public HostilePeersTest {
  protected:
    // From each host a fresh key dials the server, declaring an ack delay of 16,383 ms, and closes each
    // connection as soon as it is up, `per_host` times; returns how many handshakes completed.
    int connect_and_close(const std::vector<std::string>& hosts, int per_host) {
        int done = 0;
        for (const auto& host : hosts) {
            EndpointOptions slow_acks = loopback_options(host.c_str());
            slow_acks.declared_max_ack_delay_ms = 16'383;
            slow_acks.handshake_timeout_ms = 1'000;  // a node that admits nobody ends the loop soon
            auto attacker = make_endpoint(slow_acks);
            introduce(attacker, *server_);
            for (int i = 0; i < per_host; ++i) {
                auto conn = run(attacker.connect(server_->id(), kPull));
                if (!conn) return done;
                conn->close(0, "");
                ++done;
            }
        }
        return done;
    }

    // Serves the node's own dial; a member, so that it outlives the handlers that the endpoints' close
    // at tear-down resumes.
    PullServer other_pulls;
};

TEST_F(P2pClosingConnectionsTest, LingeringConnectionsOfSlowAckersLeaveRoomForLivePullsAndDials) {
    // 16 connections, so before the fix 32 lingering ones shut everyone out.
    start_server([](EndpointOptions& o) {
        o.limits.max_connections = 16;
        o.limits.max_handshakes = 4;
        o.limits.reserved_for_privileged = 4;
    });
    EXPECT_EQ(connect_and_close({"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}, 12), 48);

    EndpointOptions stranger_options = loopback_options("127.0.0.6");
    stranger_options.handshake_timeout_ms = 5'000;  // each pull within 5 s
    auto stranger = make_endpoint(stranger_options);
    for (int pull = 0; pull < 5; ++pull) {
        auto got = pull_from(stranger);
        EXPECT_TRUE(got.has_value()) << "pull " << pull << ": " << got.error().message;
    }
    auto allowed = pull_from(*allowed_);
    EXPECT_TRUE(allowed.has_value()) << allowed.error().message;

    // The node's own dial, to a peer that serves pulls too.
    auto other = make_endpoint(loopback_options("127.0.0.7"));
    Router router(other);
    ASSERT_TRUE(router.accept(kPull, other_pulls.handler()).has_value());
    router.spawn();
    introduce(*server_, other);
    auto dialled = run(testing::pull(*server_, other.id(), testing::request_of(0), 100));
    EXPECT_TRUE(dialled.has_value()) << dialled.error().message;
}

}  // namespace
}  // namespace harlune::p2p
