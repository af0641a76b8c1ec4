// The peer session fuzz target is only worth its run time if its set-up gets past the handshake: these
// play the target's own set-up with inputs an honest client would send and check that the protocol
// handlers were reached.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fuzz/peer_session.hpp"

namespace harlune::fuzzing {
namespace {

TEST(P2pSessionFuzzSetup, HandshakeCompletesAndStreamReachesTheHandler) {
    SessionWorld world("session-setup-test");
    struct Case {
        const char* name;
        std::vector<std::uint8_t> input;
        bool expect_reply;
    };
    const Case cases[] = {
        // Journal protocol, open to all: a request for seq 0 (8 bytes little-endian) gets the lines.
        {"journal pull", {0, kWrite, 8, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        // Gossip: the stream opens; what the layer answers to nothing at all does not matter here.
        {"gossip", {1}, false},
        // Transport frames (a PING) in place of a packet's own: the session still gets that far.
        {"frames", {0, kFrames, 1, 0x01}, false},
    };
    for (const Case& c : cases) {
        SessionOutcome out = run_session(world, c.input.data(), c.input.size());
        EXPECT_TRUE(out.connected) << c.name;
        EXPECT_GE(out.streams, 1u) << c.name;
        if (c.expect_reply) {
            EXPECT_TRUE(out.done) << c.name;
            EXPECT_GT(out.reply_bytes, 0u) << c.name;
        }
    }
}

}  // namespace
}  // namespace harlune::fuzzing
