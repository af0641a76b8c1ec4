/*
 * Checks the gossip wire format: a two-byte length header, low byte first, then a body that starts
 * with a kind byte. The tests cover round trips of every kind up to their largest sizes, the exact
 * LEAVE bytes, the error reported for each malformed body, reassembly from a stream fed one byte
 * at a time, and a reader that stays failed after a bad length.
 */
#include <gtest/gtest.h>

#include "core/p2p/gossip/wire.hpp"

namespace harlune::gossip {
namespace {

TopicId topic(std::uint8_t b) {
    TopicId t{};
    t.fill(b);
    return t;
}

std::vector<Frame> sample_frames() {
    // The largest cases, a payload of kMaxMessageBytes and a NEIGHBOURS frame with kMaxHints hints
    // of four addresses each, must still fit within kMaxFrameBody, which the round-trip test
    // asserts.
    MessageFrame big{topic(4), topic(5), {}, 31, Bytes(kMaxMessageBytes, 0xab)};
    big.nonce.fill(6);
    NeighboursFrame full{topic(3), {}};
    for (std::uint8_t i = 0; i < kMaxHints; ++i) {
        full.peers.push_back(
            PeerHint{topic(i), {"10.0.0.1:4433", "[::1]:4433", "a:1", std::string(64, 'x')}});
    }
    return {
        JoinFrame{topic(1), {}},
        JoinFrame{topic(1), {"127.0.0.1:9000", "[fe80::1]:9000"}},
        LeaveFrame{topic(2)},
        NeighboursFrame{topic(3), {}},
        full,
        MessageFrame{topic(4), topic(5), {}, 0, {}},
        big,
    };
}

TEST(GossipWire, EveryFrameKindRoundTrips) {
    for (const Frame& f : sample_frames()) {
        Bytes wire = encode_frame(f);
        ASSERT_GE(wire.size(), kFrameHeaderBytes + 1);
        // Low byte first: a 33-byte body gives header bytes 33, 0.
        const std::size_t len = wire[0] | (wire[1] << 8);
        ASSERT_EQ(len, wire.size() - kFrameHeaderBytes);
        ASSERT_LE(len, kMaxFrameBody);
        DecodeResult r = decode_frame_body(std::span<const std::uint8_t>(wire).subspan(kFrameHeaderBytes));
        ASSERT_TRUE(std::holds_alternative<Frame>(r)) << frame_error_text(std::get<FrameError>(r));
        EXPECT_EQ(std::get<Frame>(r), f);
    }
}

TEST(GossipWire, LeaveLayoutIsKindThenTopic) {
    Bytes wire = encode_frame(LeaveFrame{topic(0x11)});
    // Header 33, 0 for a 33-byte body: kind 2, then the 32 topic bytes.
    Bytes want{33, 0, 2};
    want.insert(want.end(), 32, 0x11);
    EXPECT_EQ(wire, want);
}

Bytes body_of(const Frame& f) {
    Bytes w = encode_frame(f);
    return Bytes(w.begin() + kFrameHeaderBytes, w.end());
}

TEST(GossipWire, MalformedBodiesAreRefusedWithTheirReason) {
    Bytes join = body_of(JoinFrame{topic(1), {"1.2.3.4:5"}});
    Bytes neighbours = body_of(NeighboursFrame{topic(1), {PeerHint{topic(2), {}}}});
    struct Case {
        const char* name;
        Bytes body;
        FrameError want;
    };
    std::vector<Case> cases;
    cases.push_back({"empty body", {}, FrameError::bad_length});
    cases.push_back({"kind 0", Bytes{0}, FrameError::unknown_kind});
    cases.push_back({"kind 5", Bytes(40, 5), FrameError::unknown_kind});
    cases.push_back({"leave with short topic", Bytes{2, 1, 2, 3}, FrameError::truncated});
    {
        Bytes b = body_of(LeaveFrame{topic(1)});
        b.push_back(0);
        cases.push_back({"leave with a trailing byte", b, FrameError::trailing_bytes});
    }
    {
        Bytes b = join;
        b.pop_back();
        cases.push_back({"join with address cut short", b, FrameError::truncated});
    }
    {
        Bytes b = join;
        // Offset 33 is the address count after kind and topic; expecting bad_addr rather than
        // truncated means the count is refused before the single address present is read.
        b[33] = 5;  // address count
        cases.push_back({"join with five addresses", b, FrameError::bad_addr});
    }
    {
        Bytes b = join;
        b[35] = ' ';  // first byte of the address text
        cases.push_back({"address with a space", b, FrameError::bad_addr});
    }
    {
        // Kind and topic, then a count of one and an address length of zero.
        Bytes b(join.begin(), join.begin() + 33);
        b.push_back(1);
        b.push_back(0);
        cases.push_back({"empty address", b, FrameError::bad_addr});
    }
    {
        Bytes b = neighbours;
        // Nine hints are refused as too many, not as truncated, though only one hint is encoded.
        b[33] = 9;
        cases.push_back({"nine hints", b, FrameError::too_many_hints});
    }
    {
        Bytes b = neighbours;
        // A count of 2 with one hint encoded runs out of bytes.
        b[33] = 2;
        cases.push_back({"hint count above the hints given", b, FrameError::truncated});
    }
    // Kind 4 followed by topic, origin and a 16-byte nonce, 81 bytes in all, with no hops byte
    // after them.
    cases.push_back({"message without hops", Bytes(1 + 32 + 32 + 16, 4), FrameError::truncated});
    cases.push_back({"body one byte too long", Bytes(kMaxFrameBody + 1, 4), FrameError::bad_length});
    for (const Case& c : cases) {
        DecodeResult r = decode_frame_body(c.body);
        ASSERT_TRUE(std::holds_alternative<FrameError>(r)) << c.name;
        EXPECT_EQ(std::get<FrameError>(r), c.want) << c.name;
    }
}

TEST(GossipWire, ReaderReassemblesFramesFedOneByteAtATime) {
    Bytes stream;
    for (const Frame& f : sample_frames()) encode_frame(f, stream);
    FrameReader reader;
    std::vector<Frame> got;
    for (std::uint8_t b : stream) {
        reader.push(std::span<const std::uint8_t>(&b, 1));
        // next() yields nothing until a whole frame is buffered; this loop takes every frame the
        // latest byte completed.
        while (auto r = reader.next()) {
            ASSERT_TRUE(std::holds_alternative<Frame>(*r));
            got.push_back(std::get<Frame>(std::move(*r)));
        }
    }
    EXPECT_EQ(got, sample_frames());
}

TEST(GossipWire, ReaderRefusesAnOversizedLengthBeforeItsBodyArrives) {
    FrameReader reader;
    const std::size_t len = kMaxFrameBody + 1;
    Bytes head{static_cast<std::uint8_t>(len & 0xff), static_cast<std::uint8_t>(len >> 8)};
    // The two header bytes alone are enough to refuse the length.
    reader.push(head);
    auto r = reader.next();
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(std::holds_alternative<FrameError>(*r));
    EXPECT_EQ(std::get<FrameError>(*r), FrameError::bad_length);
    // Spent: later good frames are not read.
    reader.push(encode_frame(LeaveFrame{topic(1)}));
    r = reader.next();
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(std::holds_alternative<FrameError>(*r));
}

TEST(GossipWire, ZeroLengthFrameIsRefused) {
    FrameReader reader;
    // A zero length is refused even though a body byte follows it.
    reader.push(Bytes{0, 0, 2});
    auto r = reader.next();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(std::get<FrameError>(*r), FrameError::bad_length);
}

}  // namespace
}  // namespace harlune::gossip
