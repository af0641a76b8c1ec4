/*
 * Tests the signed peer announcements and the peer table fed from them. The JSON tests fix the
 * exact bytes the writer produces and the two forms the reader takes, object and array.
 * accept_announcement is then run against a good message and against copies spoilt one check at a
 * time, some built by re-signing hand-written text with libsodium. The PeerTable tests drive
 * record_peer with explicit times and sources to check replacement of known senders, refusal when
 * full, and which entry gives up its place; the last two tests cover the source string taken from
 * the passing neighbour and the rate-limited full-table warning.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <cctype>
#include <string>
#include <vector>

#include "core/json/json_write.hpp"
#include "core/peers/announce.hpp"
#include "core/peers/announce_source.hpp"
#include "core/peers/peer_info.hpp"
#include "core/util/hex.hpp"

using namespace harlune;

namespace {

// One fixed key from a 32-byte seed whose first three bytes are 7 and the rest zero; static, so
// every test signs with the same key.
const p2p::SecretKey& node_key() {
    static const p2p::SecretKey key = *p2p::SecretKey::from_bytes(std::array<std::uint8_t, 32>{7, 7, 7});
    return key;
}

// Fields in written order: endpoint_id, seq 42, settled_seq 40, ts, world.
Announce announce_of(const p2p::SecretKey& key, std::string world = "harlune-world") {
    return Announce{key.public_id().to_text(), 42, 40, 1700000000, std::move(world)};
}

// The cast to unsigned char keeps std::toupper defined for bytes above 127.
std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A Signed message over `a` exactly, with its signature by `key`.
std::string sign_text(const p2p::SecretKey& key, const std::string& a) {
    // Derives the Ed25519 key pair from the key's seed bytes and signs `a` as given, so a test can
    // sign texts the announce writer would never produce, such as a negative seq or the array
    // form.
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
    crypto_sign_seed_keypair(pk.data(), sk.data(), key.bytes().data());
    std::array<std::uint8_t, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(a.data()), a.size(),
                         sk.data());
    std::string out;
    // The 64-byte signature goes out as lower-case hex, 128 digits.
    signed_to_json(Signed{a, hex_lower(sig)}, out);
    return out;
}

std::string announce_text(const Announce& a) {
    std::string out;
    announce_to_json(a, out);
    return out;
}

// The parts of a good message, to be spoilt one at a time.
struct Parts {
    std::string a;
    std::string sig;
};

// Decodes the writer's own output to get the exact signed `a` text and its signature, which the
// failure cases then spoil.
Parts good_parts() {
    auto msg = signed_from_json(signed_announcement(node_key(), announce_of(node_key())));
    return Parts{msg->a, msg->sig};
}

std::string wrap(const std::string& a, const std::string& sig) {
    std::string out;
    signed_to_json(Signed{a, sig}, out);
    return out;
}

// The two-element array form of a Signed message, ["a","sig"], with both strings JSON-escaped.
std::string array_form(const std::string& a, const std::string& sig) {
    std::string out = "[";
    append_json_string(out, a);
    out += ",";
    append_json_string(out, sig);
    return out + "]";
}

}  // namespace

TEST(AnnounceJson, WritesTheKeysInFieldOrderWithoutSpaces) {
    // The world holds a quote and a backslash to check that string escaping is applied.
    Announce a{"ab", 42, 40, 1700000000, "w\"1\\"};
    EXPECT_EQ(announce_text(a),
              R"({"endpoint_id":"ab","seq":42,"settled_seq":40,"ts":1700000000,"world":"w\"1\\"})");
}

TEST(AnnounceJson, SignedEscapesTheAnnounceTextAsAJsonString) {
    std::string out;
    signed_to_json(Signed{R"({"world":"a\\b"})", "00ff"}, out);
    // The inner backslash is escaped once in the announce text and once more when that text
    // becomes a string value, giving four.
    EXPECT_EQ(out, R"({"a":"{\"world\":\"a\\\\b\"}","sig":"00ff"})");
}

TEST(AnnounceJson, MessageIs290BytesPlusNumbersAndWorld) {
    std::string msg = signed_announcement(node_key(), announce_of(node_key()));
    // 290 fixed bytes, two digits each for seq 42 and settled_seq 40, and 13 for the world: 307 in
    // all.
    EXPECT_EQ(msg.size(), 290u + 2 + 2 + std::string("harlune-world").size());
    auto back = signed_from_json(msg);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->a, announce_text(announce_of(node_key())));
    // 64 signature bytes as hex digits.
    EXPECT_EQ(back->sig.size(), 128u);
}

TEST(AnnounceJson, ReadsTheArrayFormAndRefusesOtherLengths) {
    // The array form gives the five fields in order; four or six elements are refused.
    auto a = announce_from_json(R"(["ab",1,2,3,"w"])");
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, (Announce{"ab", 1, 2, 3, "w"}));
    EXPECT_FALSE(announce_from_json(R"(["ab",1,2,3])"));
    EXPECT_FALSE(announce_from_json(R"(["ab",1,2,3,"w",5])"));
    auto s = signed_from_json(R"(["x","y"])");
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, (Signed{"x", "y"}));
}

TEST(AcceptAnnouncement, TakesAGoodMessageOfThisWorld) {
    auto got = accept_announcement(signed_announcement(node_key(), announce_of(node_key())), "harlune-world");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, announce_of(node_key()));
}

TEST(AcceptAnnouncement, DropsEveryMessageThatFailsACheck) {
    const auto other = p2p::SecretKey::generate();
    const Parts good = good_parts();
    // Swapping the first digit for another digit keeps the signature valid hex of the right
    // length, so only the signature check can refuse it.
    std::string flipped_sig = good.sig;
    flipped_sig[0] = flipped_sig[0] == '0' ? '1' : '0';
    std::string spaced_a = good.a;
    // A space after the opening brace leaves the JSON meaning the same but changes the bytes, so
    // the signature, which covers the exact text, no longer matches.
    spaced_a.insert(1, " ");
    Announce upper_id = announce_of(node_key());
    upper_id.endpoint_id = upper(upper_id.endpoint_id);

    struct Case {
        const char* name;
        std::string content;
        bool accepted;
    };
    // Note the asymmetry the cases fix: an upper-case signature is accepted, while an upper-case
    // endpoint id or world is refused; unknown extra keys are ignored, but a second "sig" key is
    // not.
    const Case cases[] = {
        {"good", wrap(good.a, good.sig), true},
        {"upper-case sig", wrap(good.a, upper(good.sig)), true},
        {"extra key", R"({"x":[1,{"y":2}],)" + wrap(good.a, good.sig).substr(1), true},
        {"array form", array_form(good.a, good.sig), true},
        {"sig given twice",
         wrap(good.a, good.sig).substr(0, wrap(good.a, good.sig).size() - 1) + R"(,"sig":")" + good.sig +
             "\"}",
         false},
        {"not JSON", "{\"a\":", false},
        {"trailing bytes", wrap(good.a, good.sig) + "x", false},
        {"a not an Announce", wrap(R"({"seq":1})", good.sig), false},
        {"a re-formatted after signing", wrap(spaced_a, good.sig), false},
        {"bad signature", wrap(good.a, flipped_sig), false},
        {"sig of 126 digits", wrap(good.a, good.sig.substr(0, 126)), false},
        {"sig of 130 digits", wrap(good.a, good.sig + "00"), false},
        {"sig of odd length", wrap(good.a, good.sig + "0"), false},
        {"sig not hex", wrap(good.a, "zz" + good.sig.substr(2)), false},
        {"other world", signed_announcement(node_key(), announce_of(node_key(), "other")), false},
        {"world differing in case", signed_announcement(node_key(), announce_of(node_key(), "Harlune-World")),
         false},
        {"signed by another key", signed_announcement(other, announce_of(node_key())), false},
        {"upper-case endpoint id", signed_announcement(node_key(), upper_id), false},
        {"negative seq",
         sign_text(node_key(), R"({"endpoint_id":")" + node_key().public_id().to_text() +
                                   R"(","seq":-1,"settled_seq":0,"ts":1,"world":"harlune-world"})"),
         false},
        {"fractional seq",
         sign_text(node_key(), R"({"endpoint_id":")" + node_key().public_id().to_text() +
                                   R"(","seq":1.5,"settled_seq":0,"ts":1,"world":"harlune-world"})"),
         false},
        {"seq as exponent",
         sign_text(node_key(), R"({"endpoint_id":")" + node_key().public_id().to_text() +
                                   R"(","seq":1e2,"settled_seq":0,"ts":1,"world":"harlune-world"})"),
         false},
        {"signed text with the numbers as an array",
         sign_text(node_key(), R"([")" + node_key().public_id().to_text() + R"(",1,0,1,"harlune-world"])"),
         true},
    };
    // The content is printed on failure, since many cases differ only in a few bytes.
    for (const auto& c : cases) {
        EXPECT_EQ(accept_announcement(c.content, "harlune-world").has_value(), c.accepted) << c.name << "\n"
                                                                                           << c.content;
    }
}

TEST(PeerTable, RecordsOneVerifiedEntryPerSenderWithTheLatestValues) {
    PeerTable table;
    const auto other = p2p::SecretKey::generate();
    Announce first = announce_of(node_key());
    Announce later = first;
    later.seq = 50;
    later.settled_seq = 45;
    // Replacement goes by arrival, not by ts: seq, settled_seq and last_seen come from the later
    // call.
    later.ts = first.ts - 100;  // an older announcement arriving late still replaces the entry
    record_peer(table, first, 1000);
    record_peer(table, announce_of(other), 1001);
    record_peer(table, later, 1002);
    ASSERT_EQ(table.size(), 2u);
    const PeerInfo& info = table.at(first.endpoint_id);
    EXPECT_EQ(info.seq, 50u);
    EXPECT_EQ(info.settled_seq, 45u);
    EXPECT_EQ(info.endpoint_id, first.endpoint_id);
    EXPECT_EQ(info.last_seen, 1002u);
    EXPECT_TRUE(info.verified);
}

TEST(PeerTable, FullTableKeepsUpdatingKnownSendersButLeavesNewOnesOut) {
    PeerTable table;
    // Every entry is still fresh when the newcomer comes (none older than kStaleSeconds).
    for (std::size_t i = 0; i + 1 < kMaxPeers; ++i) {
        // Made-up ids are enough here: record_peer is given the Announce directly, without
        // signature checks.
        Announce a{"fake" + std::to_string(i), 1, 1, 1, "w"};
        ASSERT_EQ(record_peer(table, a, 999), RecordOutcome::recorded);
    }
    Announce known = announce_of(node_key());
    // One entry short of kMaxPeers before this call, so the known sender takes the last free
    // place.
    EXPECT_EQ(record_peer(table, known, 1000), RecordOutcome::recorded);  // the last free place
    ASSERT_EQ(table.size(), kMaxPeers);

    Announce newcomer = announce_of(p2p::SecretKey::generate());
    // With every entry fresh, a sender not already in the table is refused and nothing is
    // displaced.
    EXPECT_EQ(record_peer(table, newcomer, 1001), RecordOutcome::table_full);
    EXPECT_FALSE(table.contains(newcomer.endpoint_id));

    known.seq = 77;
    // A sender already present is updated even when the table is full; size stays at kMaxPeers.
    EXPECT_EQ(record_peer(table, known, 1002), RecordOutcome::recorded);
    EXPECT_EQ(table.size(), kMaxPeers);
    EXPECT_EQ(table.at(known.endpoint_id).seq, 77u);
    EXPECT_EQ(table.at(known.endpoint_id).last_seen, 1002u);
}

// A flood of throwaway keys fills the table; an honest node that comes later gets the place of the
// entry refreshed longest ago, but only once that entry has missed three announcements.
TEST(PeerTable, FullTableGivesTheStalestPlaceToANewSenderOnceItIsOlderThanThreePeriods) {
    constexpr std::uint64_t kFlood = 10'000;  // when the flood was recorded
    struct Case {
        const char* name;
        std::uint64_t now;
        RecordOutcome outcome;
    };
    // flood7 was recorded at kFlood, so the new sender finds it 1, 90 and 91 s old; only an age
    // above 90 frees its place, and exactly 90 still counts as fresh.
    const Case cases[] = {
        {"just after the flood", kFlood + 1, RecordOutcome::table_full},
        {"three periods after", kFlood + 90, RecordOutcome::table_full},
        {"past three periods", kFlood + 91, RecordOutcome::recorded},
    };
    for (const Case& c : cases) {
        PeerTable table;
        for (std::size_t i = 0; i < kMaxPeers; ++i) {
            Announce a{"flood" + std::to_string(i), 1, 1, 1, "w"};
            // "flood7" is the one never refreshed; every other entry is one second younger.
            ASSERT_EQ(record_peer(table, a, i == 7 ? kFlood : kFlood + 1), RecordOutcome::recorded);
        }
        Announce honest = announce_of(node_key());
        EXPECT_EQ(record_peer(table, honest, c.now), c.outcome) << c.name;
        EXPECT_EQ(table.size(), kMaxPeers) << c.name;
        const bool recorded = c.outcome == RecordOutcome::recorded;
        EXPECT_EQ(table.contains(honest.endpoint_id), recorded) << c.name;
        // The other entries are one second younger, so the stalest, flood7, is the only one that
        // may go.
        EXPECT_EQ(table.contains("flood7"), !recorded) << c.name;  // the stalest went, nobody else
    }
}

// A table kept full of fresh entries: a new sender takes the place of the oldest entry of the source
// that holds most, but only when its own source holds fewer; sources as many as the others keep theirs.
TEST(PeerTable, FullTableGivesANewSenderThePlaceOfTheOldestEntryOfTheSourceHoldingMostWhenItsOwnHoldsFewer) {
    // The table limit is passed to record_peer, so eight entries fill it.
    constexpr std::size_t kLimit = 8;
    constexpr std::uint64_t kNow = 10'000;  // every entry was refreshed within the last 8 s
    struct Case {
        const char* name;
        std::vector<std::string> sources;  // of the entries "e0", "e1", ... refreshed in this order
        const char* newcomer_from;
        RecordOutcome outcome;
        const char* gone;  // the entry whose place it took
    };
    // Traced: in the fourth case B holds e0, e2, e5 (3) and A holds 5, so B may take A's oldest,
    // e1; in the last, A and B hold 4 each, C holds none, and the older oldest of the two is B's
    // e0.
    const Case cases[] = {
        {"one source holds all, another speaks",
         {"A", "A", "A", "A", "A", "A", "A", "A"},
         "B",
         RecordOutcome::recorded,
         "e0"},
        {"the source that holds all",
         {"A", "A", "A", "A", "A", "A", "A", "A"},
         "A",
         RecordOutcome::table_full,
         ""},
        {"a source holding as many as the most",
         {"A", "B", "A", "B", "A", "B", "A", "B"},
         "B",
         RecordOutcome::table_full,
         ""},
        {"a source holding fewer",
         {"B", "A", "B", "A", "A", "B", "A", "A"},
         "B",
         RecordOutcome::recorded,
         "e1"},
        {"a new source, two holding most: the older oldest",
         {"B", "A", "B", "A", "B", "A", "B", "A"},
         "C",
         RecordOutcome::recorded,
         "e0"},
    };
    for (const Case& c : cases) {
        PeerTable table;
        for (std::size_t i = 0; i < c.sources.size(); ++i) {
            Announce a{"e" + std::to_string(i), 1, 1, 1, "w"};
            // Entry e_i is refreshed at kNow - 8 + i, so e0 is the oldest and every entry is under
            // 8 s old.
            ASSERT_EQ(record_peer(table, a, kNow - 8 + i, c.sources[i], kLimit), RecordOutcome::recorded);
        }
        Announce newcomer = announce_of(node_key());
        EXPECT_EQ(record_peer(table, newcomer, kNow, c.newcomer_from, kLimit), c.outcome) << c.name;
        EXPECT_EQ(table.size(), kLimit) << c.name;
        const bool recorded = c.outcome == RecordOutcome::recorded;
        EXPECT_EQ(table.contains(newcomer.endpoint_id), recorded) << c.name;
        if (recorded) {
            EXPECT_FALSE(table.contains(c.gone)) << c.name;
            EXPECT_EQ(table.at(newcomer.endpoint_id).source, c.newcomer_from) << c.name;
        }
    }
}

TEST(PeerTable, SourceIsTheNetworkOfTheNeighbourThatPassedTheAnnouncementOn) {
    // The neighbour's id, used for the source only when no address is known.
    const gossip::PeerId neighbour = node_key().public_id().bytes();
    struct Case {
        std::string via;
        std::string source;
    };
    // IPv4 groups by /24, an IPv4-mapped IPv6 address by its IPv4 /24, other IPv6 by /48, and an
    // empty address falls back to "id:" plus the neighbour's id text.
    const Case cases[] = {
        {"127.0.9.1", "127.0.9.0/24"},
        {"127.0.9.254", "127.0.9.0/24"},
        {"::ffff:10.1.2.3", "10.1.2.0/24"},
        {"2001:db8:1:2::5", "2001:db8:1::/48"},
        {"", "id:" + node_key().public_id().to_text()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(announce_source(gossip::Received{{}, neighbour, c.via}), c.source) << c.via;
    }
}

TEST(PeerTable, FullTableIsReportedOnceAndThenAtMostEveryTenMinutes) {
    PeerTableFullWarning warning;
    struct Step {
        std::uint64_t now_s;
        bool said;
    };
    // The first refusal speaks; later ones stay quiet until 600 s have passed since the last line:
    // 604 is 599 s after 5, 605 is exactly 600, 1204 is 599 after 605.
    const Step steps[] = {{5, true},   {5, false},    {6, false},  {604, false},
                          {605, true}, {1204, false}, {9000, true}};
    for (const Step& s : steps) {
        auto line = warning.refused(s.now_s);
        EXPECT_EQ(line.has_value(), s.said) << s.now_s;
        if (line) {
            // The line states the table size and that new senders' announcements are dropped.
            EXPECT_EQ(*line,
                      "peer table full (4096 entries): announcements from new senders are not recorded");
        }
    }
}
