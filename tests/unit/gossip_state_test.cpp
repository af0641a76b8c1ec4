// The gossip core driven frame by frame, without a network.
#include <gtest/gtest.h>

#include <cstring>

#include "core/p2p/gossip/message_id.hpp"
#include "core/p2p/gossip/state.hpp"

namespace harlune::gossip {
namespace {

PeerId peer(std::uint8_t b) {
    PeerId p{};
    p.fill(b);
    return p;
}
const TopicId kTopic = [] {
    TopicId t{};
    t.fill(0x77);
    return t;
}();

template <typename T>
std::vector<T> actions_of(GossipState& s) {
    std::vector<T> out;
    for (GossipAction& a : s.take_actions()) {
        if (T* t = std::get_if<T>(&a)) out.push_back(std::move(*t));
    }
    return out;
}

std::optional<Frame> decode(const Bytes& wire) {
    FrameReader r;
    r.push(wire);
    auto f = r.next();
    if (!f || !std::holds_alternative<Frame>(*f)) return std::nullopt;
    return std::get<Frame>(std::move(*f));
}

struct GossipCore : ::testing::Test {
    GossipState s{peer(1), GossipOptions{}};
    std::uint64_t now = 1'000;

    // Links peers 2, 3, 4 on links 2, 3, 4, each joining kTopic.
    void link_neighbours() {
        ASSERT_FALSE(s.join(kTopic, {}, now).has_value());
        for (std::uint8_t b : {2, 3, 4}) {
            s.link_up(b, peer(b), false, std::nullopt, now);
            s.link_data(b, encode_frame(JoinFrame{kTopic, {}}), now);
        }
        ASSERT_EQ(s.neighbours(kTopic).size(), 3u);
        s.take_actions();
    }
};

TEST_F(GossipCore, NewMessageIsDeliveredAndForwardedToEveryNeighbourButItsSenderAndOrigin) {
    link_neighbours();
    MessageFrame m{kTopic, peer(3), {}, 2, {'h', 'i'}};
    s.link_data(2, encode_frame(m), now);
    auto acts = s.take_actions();
    std::vector<LinkId> sent_to;
    std::size_t delivered = 0;
    for (GossipAction& a : acts) {
        if (auto* f = std::get_if<SendFrame>(&a)) {
            sent_to.push_back(f->link);
            auto fr = decode(f->bytes);
            ASSERT_TRUE(fr.has_value());
            auto& fwd = std::get<MessageFrame>(*fr);
            EXPECT_EQ(fwd.hops, 3);
            EXPECT_EQ(fwd.payload, m.payload);
        } else if (auto* d = std::get_if<DeliverEvent>(&a)) {
            auto& r = std::get<Received>(d->event);
            EXPECT_EQ(r.content, m.payload);
            EXPECT_EQ(r.delivered_from, peer(2));
            ++delivered;
        }
    }
    EXPECT_EQ(sent_to, std::vector<LinkId>{4});  // not 2 (sender), not 3 (origin)
    EXPECT_EQ(delivered, 1u);
    // The same message again, from another neighbour: nothing.
    s.link_data(4, encode_frame(m), now);
    EXPECT_TRUE(s.take_actions().empty());
}

TEST_F(GossipCore, MessageAtTheHopLimitIsDeliveredButNotForwarded) {
    link_neighbours();
    s.link_data(2, encode_frame(MessageFrame{kTopic, peer(9), {}, GossipOptions{}.max_hops, {'x'}}), now);
    EXPECT_TRUE(actions_of<SendFrame>(s).empty());
    s.link_data(2, encode_frame(MessageFrame{kTopic, peer(9), {1}, 0, {'y'}}), now);
    EXPECT_EQ(actions_of<SendFrame>(s).size(), 2u);
}

TEST_F(GossipCore, OwnBroadcastComingBackIsNotDelivered) {
    link_neighbours();
    ASSERT_FALSE(s.broadcast(kTopic, Bytes{'a'}, now).has_value());
    auto sends = actions_of<SendFrame>(s);
    ASSERT_EQ(sends.size(), 3u);
    s.link_data(2, sends[0].bytes, now);  // a neighbour echoes it back
    EXPECT_TRUE(s.take_actions().empty());
}

TEST_F(GossipCore, MalformedFrameClosesTheLinkAndDropsTheNeighbour) {
    link_neighbours();
    s.link_data(3, Bytes{3, 0, 9, 9, 9}, now);  // unknown kind
    auto closes = actions_of<CloseLink>(s);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].link, 3u);
    EXPECT_EQ(closes[0].reason, "unknown gossip frame kind");
    EXPECT_EQ(s.neighbours(kTopic), (std::vector<PeerId>{peer(2), peer(4)}));
    EXPECT_EQ(s.link_count(), 2u);
    // Later bytes or a late down report for the closed link are ignored.
    s.link_data(3, encode_frame(JoinFrame{kTopic, {}}), now);
    s.link_down(3, now);
    EXPECT_EQ(s.neighbours(kTopic).size(), 2u);
}

TEST_F(GossipCore, JoinForATopicNotJoinedIsAnsweredWithLeave) {
    s.link_up(5, peer(5), false, std::nullopt, now);
    TopicId other{};
    s.link_data(5, encode_frame(JoinFrame{other, {}}), now);
    auto sends = actions_of<SendFrame>(s);
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(decode(sends[0].bytes), Frame{LeaveFrame{other}});
}

TEST_F(GossipCore, JoinBeyondTheActiveLimitEvictsOneNeighbourWithHintsAndLeave) {
    ASSERT_FALSE(s.join(kTopic, {}, now).has_value());
    const std::size_t max = GossipOptions{}.max_active;
    for (std::uint8_t b = 10; b < 10 + max + 1; ++b) {
        s.link_up(b, peer(b), false, std::nullopt, now);
        s.link_data(b, encode_frame(JoinFrame{kTopic, {}}), now);
    }
    EXPECT_EQ(s.neighbours(kTopic).size(), max);
    EXPECT_EQ(s.passive_peers(kTopic).size(), 1u);
    const PeerId evicted = s.passive_peers(kTopic)[0];
    // The evicted one got NEIGHBOURS and then LEAVE on its link.
    std::vector<Frame> to_evicted;
    for (auto& f : actions_of<SendFrame>(s)) {
        if (f.link == evicted[0]) to_evicted.push_back(*decode(f.bytes));
    }
    ASSERT_GE(to_evicted.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<NeighboursFrame>(to_evicted[to_evicted.size() - 2]));
    EXPECT_EQ(to_evicted.back(), Frame{LeaveFrame{kTopic}});
}

TEST_F(GossipCore, PassivePeersAndTheirAddressesStayBounded) {
    link_neighbours();
    for (int round = 0; round < 20; ++round) {
        NeighboursFrame f{kTopic, {}};
        for (std::uint8_t i = 0; i < kMaxHints; ++i) {
            PeerId id{};
            id[0] = static_cast<std::uint8_t>(round);
            id[1] = i;
            id[2] = 0xee;
            f.peers.push_back(PeerHint{id, {"10.1.1.1:1", "10.1.1.2:1", "10.1.1.3:1", "10.1.1.4:1"}});
        }
        s.link_data(2, encode_frame(f), now);
    }
    EXPECT_EQ(s.passive_peers(kTopic).size(), GossipOptions{}.max_passive);
    // Records: three neighbours, the passive peers, and those still being dialled to refill.
    EXPECT_LE(s.peer_record_count(), 3 + GossipOptions{}.max_passive + GossipOptions{}.max_active);
}

TEST_F(GossipCore, ThirdLinkToOnePeerReplacesTheOldest) {
    link_neighbours();
    s.link_up(20, peer(2), false, std::nullopt, now);
    EXPECT_TRUE(actions_of<CloseLink>(s).empty());
    s.link_up(21, peer(2), false, std::nullopt, now);
    auto closes = actions_of<CloseLink>(s);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].link, 2u);
    // Peer 2 stays a neighbour; frames to it go on the newest link.
    EXPECT_EQ(s.neighbours(kTopic).size(), 3u);
    s.broadcast(kTopic, Bytes{'z'}, now);
    std::vector<LinkId> links;
    for (auto& f : actions_of<SendFrame>(s)) links.push_back(f.link);
    std::sort(links.begin(), links.end());
    EXPECT_EQ(links, (std::vector<LinkId>{3, 4, 21}));
}

TEST_F(GossipCore, LinkToSelfIsClosed) {
    s.link_up(9, peer(1), false, std::nullopt, now);
    auto closes = actions_of<CloseLink>(s);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(s.link_count(), 0u);
}

TEST_F(GossipCore, TooManyTopicsIsRefused) {
    for (std::size_t i = 0; i < GossipOptions{}.max_topics; ++i) {
        TopicId t{};
        t[0] = static_cast<std::uint8_t>(i);
        ASSERT_FALSE(s.join(t, {}, now).has_value());
    }
    TopicId t{};
    t.fill(0xff);
    EXPECT_EQ(s.join(t, {}, now), GossipError::too_many_topics);
}

// Counts the Received events among the queued actions.
std::size_t deliveries(GossipState& s) {
    return actions_of<DeliverEvent>(s).size();
}

MessageFrame numbered_message(std::uint32_t n) {
    MessageFrame m{kTopic, peer(9), {}, 0, {'m'}};
    std::memcpy(m.nonce.data(), &n, sizeof n);
    return m;
}

TEST_F(GossipCore, LinkOverItsFrameRateIsCutWhileOtherNeighboursGetThrough) {
    link_neighbours();  // each link has spent one token on its JOIN
    const GossipOptions o;
    const std::uint32_t flood = o.link_frame_burst + 100;
    for (std::uint32_t n = 0; n < flood; ++n) s.link_data(2, encode_frame(numbered_message(n)), now);
    EXPECT_EQ(deliveries(s), o.link_frame_burst - 1u);
    EXPECT_EQ(s.frames_dropped(), 101u);
    // The flood spent only its own link's budget.
    s.link_data(3, encode_frame(numbered_message(flood)), now);
    EXPECT_EQ(deliveries(s), 1u);
    // A second later the flooding link has one second's worth again, and no more.
    now += 1'000;
    for (std::uint32_t n = flood + 1; n < flood + 1 + 2 * o.link_frames_per_s; ++n) {
        s.link_data(2, encode_frame(numbered_message(n)), now);
    }
    EXPECT_EQ(deliveries(s), o.link_frames_per_s);
    EXPECT_EQ(s.neighbours(kTopic).size(), 3u);  // dropping frames closes nothing
}

// Sixteen links from one machine, each under its own rate: together they bring no more than one host's
// budget and a small share of their own, another host still gets through, and linking again from that
// machine does not refill the host's budget.
TEST_F(GossipCore, LinksFromOneHostShareOneFrameBudget) {
    ASSERT_FALSE(s.join(kTopic, {}, now).has_value());
    const GossipOptions o;
    constexpr std::uint32_t kLinks = 16, kEach = 100;  // 1,600 frames, each link well within its own rate
    for (std::uint32_t l = 0; l < kLinks; ++l) {
        s.link_up(10 + l, peer(static_cast<std::uint8_t>(10 + l)), false,
                  "127.0.0.5:" + std::to_string(4000 + l), now);
    }
    s.link_up(40, peer(40), false, "127.0.0.6:4000", now);
    s.take_actions();
    std::uint32_t n = 0;
    for (std::uint32_t i = 0; i < kEach; ++i) {  // the links take turns
        for (std::uint32_t l = 0; l < kLinks; ++l)
            s.link_data(10 + l, encode_frame(numbered_message(n++)), now);
    }
    const std::uint32_t admitted = o.host_frame_burst + kLinks * o.link_own_frame_burst;
    EXPECT_EQ(deliveries(s), admitted);
    EXPECT_EQ(s.frames_dropped(), kLinks * kEach - admitted);
    s.link_data(40, encode_frame(numbered_message(n++)), now);
    EXPECT_EQ(deliveries(s), 1u);

    for (std::uint32_t l = 0; l < kLinks; ++l) s.link_down(10 + l, now);
    s.link_up(50, peer(50), false, "127.0.0.5:5000", now);
    s.take_actions();
    for (std::uint32_t i = 0; i < 2 * o.link_own_frame_burst; ++i)
        s.link_data(50, encode_frame(numbered_message(n++)), now);
    EXPECT_EQ(deliveries(s), o.link_own_frame_burst);
}

// The subscriber learns which address each message came in from, so it can count what one network
// passes on; a link whose address the transport did not say gives none.
TEST_F(GossipCore, ReceivedMessageCarriesTheHostOfTheLinkItCameIn) {
    ASSERT_FALSE(s.join(kTopic, {}, now).has_value());
    s.link_up(60, peer(60), false, "127.0.9.1:4000", now);
    s.link_up(61, peer(61), false, std::nullopt, now);
    struct Case {
        LinkId link;
        std::string via;
    };
    for (const Case& c : {Case{60, "127.0.9.1"}, Case{61, ""}}) {
        s.take_actions();
        MessageFrame m{kTopic, peer(static_cast<std::uint8_t>(c.link)), {}, 0, {'x'}};
        s.link_data(c.link, encode_frame(m), now);
        std::vector<Received> got;
        for (auto& d : actions_of<DeliverEvent>(s)) {
            if (auto* r = std::get_if<Received>(&d.event)) got.push_back(*r);
        }
        ASSERT_EQ(got.size(), 1u) << c.link;
        EXPECT_EQ(got[0].delivered_via, c.via) << c.link;
    }
}

TEST(GossipAddrHost, IsTheAddressWithoutItsPort) {
    EXPECT_EQ(addr_host("127.0.0.5:4000"), "127.0.0.5");
    EXPECT_EQ(addr_host("[::1]:7"), "::1");
    EXPECT_EQ(addr_host("[2001:db8::1]:443"), "2001:db8::1");
    EXPECT_EQ(addr_host("nohost"), "nohost");
}

TEST_F(GossipCore, HintsReachTheTransportWithTheirSource) {
    link_neighbours();
    const PeerId hinted = peer(7);
    s.link_data(2, encode_frame(NeighboursFrame{kTopic, {PeerHint{hinted, {"10.0.0.7:7"}}}}), now);
    s.link_data(3, encode_frame(JoinFrame{kTopic, {"10.0.0.3:3"}}), now);
    auto learnt = actions_of<LearnAddrs>(s);
    ASSERT_EQ(learnt.size(), 2u);
    EXPECT_EQ(learnt[0].peer, hinted);
    EXPECT_EQ(learnt[0].source, peer(2));
    EXPECT_EQ(learnt[0].addrs, std::vector<Addr>{"10.0.0.7:7"});
    EXPECT_EQ(learnt[1].peer, peer(3));
    EXPECT_EQ(learnt[1].source, peer(3));
}

}  // namespace
}  // namespace harlune::gossip
