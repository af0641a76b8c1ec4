// On loopback: a completed handshake teaches the server the dialler's address only when the server
// admitted the connection. A refused one proves nothing, or anyone could flood the address book with
// handshakes under fresh keys and push out the peers the node needs.
#include <gtest/gtest.h>

#include "p2p_fixture.hpp"
#include "p2p_pull.hpp"

namespace harlune::p2p {
namespace {

using testing::kPull;
using testing::LoopbackFixture;
using testing::PullServer;

class AddressProofTest : public LoopbackFixture {};

TEST_F(AddressProofTest, OnlyAnAdmittedHandshakeProvesTheDiallersAddress) {
    struct Case {
        const char* name;
        std::size_t max_per_peer;  // 0: every stranger's connection is refused after its handshake
        bool learnt;
    };
    for (const Case c : {Case{"refused", 0, false}, Case{"admitted", 8, true}}) {
        EndpointOptions options = loopback_options();
        options.limits.max_per_peer = c.max_per_peer;
        auto server = make_endpoint(options);
        PullServer pulls;
        Router router(server);
        ASSERT_TRUE(router.accept(kPull, pulls.handler()).has_value());
        router.spawn();
        auto stranger = make_endpoint(loopback_options("127.0.0.2"));
        introduce(stranger, server);
        auto conn = run(stranger.connect(server.id(), kPull));
        // Either way the server is done with the handshake: its handler ran, or it closed the connection.
        if (c.learnt) {
            ASSERT_TRUE(conn.has_value()) << c.name << ": " << conn.error().message;
            EXPECT_EQ(pulls.peers.pop(), stranger.id()) << c.name;
        } else if (conn) {
            EXPECT_EQ(run(conn->closed()).reason, "too many connections from this endpoint id") << c.name;
        } else {
            EXPECT_NE(conn.error().message.find("too many connections"), std::string::npos)
                << c.name << ": " << conn.error().message;
        }
        // Dialling back: without a proven address the server knows none at all. (The stranger serves
        // no protocol, so a dial that does find it fails later, in its handshake.)
        auto back = run(server.connect(stranger.id(), kPull));
        ASSERT_FALSE(back.has_value()) << c.name;
        EXPECT_EQ(back.error().code == Errc::NoAddress, !c.learnt) << c.name << ": " << back.error().message;
    }
}

}  // namespace
}  // namespace harlune::p2p
