/*
 * Pins the byte form that entry_bytes gives a ledger entry and checks that read_entry_bytes parses
 * it back. The layout traced here is a 16-byte domain tag, a kind byte, an 8-byte big-endian seq,
 * a one-byte delta count, the deltas, presence-flagged optional order fields, then a
 * presence-flagged fact hash. Reading back takes the delta count from the caller, because the
 * stored count byte wraps. It refills an existing entry and takes spare strings from TextSpares.
 * The chain tests show that chain_head over an entry equals chain_head_of_message over a head
 * prefix followed by that entry's bytes.
 */
#include <gtest/gtest.h>

#include "core/journal/chain_head.hpp"
#include "core/journal/entry_bytes.hpp"
#include "core/util/hex.hpp"
#include "unit/support/ledger_builders.hpp"

namespace harlune {
namespace {

using namespace harlune::test;

// hex_lower takes unsigned bytes, so the string's chars are reinterpreted rather than converted
// one by one.
std::string hex_of(const std::string& bytes) {
    return hex_lower(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

LedgerEntry sample_attest() {
    LedgerEntry e = attest(0xab);
    // Seq 1 lands in the last of the eight seq bytes, as the expected hex shows.
    e.seq = 1;
    return e;
}

// Owner above 2^127 and a negative amount exercise the 128-bit big-endian and two's complement.
LedgerEntry sample_post() {
    LedgerEntry e = post_order(7, (static_cast<u128>(1) << 127) + 3, kNsc, kDia, 2000, 1500);
    // 258 is 0x0102, so two distinct non-zero seq bytes would show any byte-order slip.
    e.seq = 258;
    return e;
}

// clang-format off
TEST(EntryBytes, AttestEncodesPresenceBytesAndFactHash) {
    EXPECT_EQ(hex_of(entry_bytes(sample_attest())),
              "6861726c756e652f656e7472792f7633"  // "harlune/entry/v3"
              "09"                                // kind
              "0000000000000001"                  // seq
              "00"                                // no deltas
              "00" "00" "00" "00"                 // order_id, give, want, price absent
              "01abababababababababababababababababababababababababababababababab");
}

TEST(EntryBytes, DeltaLayoutIsBigEndianWithLengthPrefixedAsset) {
    const std::string bytes = entry_bytes(sample_post());
    ASSERT_EQ(bytes.size(), 233u);
    // Skips the 26 header bytes (domain 16, kind 1, seq 8, count 1) and takes one delta: 1 class
    // byte, 16 owner bytes, a 4-byte asset length, the 25 asset bytes and 16 amount bytes, 62 in
    // all.
    const std::string first_delta = hex_of(bytes.substr(16 + 1 + 8 + 1, 1 + 16 + 4 + 25 + 16));
    EXPECT_EQ(first_delta,
              "01"                                 // cls
              "80000000000000000000000000000003"   // owner 2^127 + 3
              "00000019" + hex_of(kNsc) +          // asset length 25, bytes
              "fffffffffffffffffffffffffffff830");  // -2000
}
// clang-format on

TEST(EntryBytes, DeltaCountIsOneByteModulo256) {
    // 257 deltas make the count byte 257 mod 256 = 1; byte 25 is that count, just after the seq.
    LedgerEntry e = entry(EntryKind::Transfer, std::vector<LedgerDelta>(257, delta(1, 1, "x", 1)));
    EXPECT_EQ(static_cast<std::uint8_t>(entry_bytes(e)[16 + 1 + 8]), 1);
}

TEST(EntryBytes, ReadBackGivesTheSameEntryIntoReusedStorage) {
    // The 257 deltas give a count byte of 1, so this entry only reads back if the caller's count
    // is used.
    LedgerEntry many = entry(EntryKind::Transfer, std::vector<LedgerDelta>(257, delta(1, 1, "x", -1)));
    many.seq = 9;
    const LedgerEntry entries[] = {sample_attest(), sample_post(), many,
                                   sample_attest(), sample_post(), sample_post()};
    LedgerEntry out = sample_post();  // every field set, so that each must be cleared or replaced
    TextSpares spares;
    for (const LedgerEntry& e : entries) {
        // Passing the original delta count is required; the bytes alone cannot give it once the
        // count has wrapped.
        ASSERT_TRUE(read_entry_bytes(entry_bytes(e), e.deltas.size(), out, spares));
        // Comparing re-encoded bytes checks every field at once, including ones that a shorter
        // entry must leave cleared.
        EXPECT_EQ(entry_bytes(out), entry_bytes(e));
        EXPECT_EQ(out.deltas.size(), e.deltas.size());
    }
}

// Strings an entry drops are handed to the next one instead of being freed and allocated again.
TEST(TextSpares, StringsDroppedByOneEntryServeTheNext) {
    const std::string long_asset(40, 'a');  // beyond any short-string buffer
    TextSpares spares;
    std::optional<std::string> give;
    // 40 chars force heap storage, so a pointer match below can only mean the same buffer was
    // handed back.
    spares.set(give, long_asset);
    const char* storage = give->data();
    spares.clear(give);
    EXPECT_FALSE(give.has_value());
    spares.set(give, "minecraft:netherite_scrap_ingot");
    EXPECT_EQ(*give, "minecraft:netherite_scrap_ingot");
    // The cleared optional's buffer went to the spares and was reused for the next set.
    EXPECT_EQ(give->data(), storage);

    std::vector<LedgerDelta> deltas(3);
    for (LedgerDelta& d : deltas) d.asset = long_asset;
    const char* last = deltas[2].asset.data();
    // Shrinking to one keeps deltas[0] untouched and gives the two dropped asset strings to the
    // spares.
    spares.resize_deltas(deltas, 1);
    EXPECT_EQ(deltas.size(), 1u);
    spares.resize_deltas(deltas, 2);
    ASSERT_EQ(deltas.size(), 2u);
    EXPECT_EQ(deltas[0].asset, long_asset);
    // Regrowing takes back the string dropped last, deltas[2]'s, before the one dropped earlier.
    EXPECT_EQ(deltas[1].asset.data(), last);  // the string dropped last comes back first
}

TEST(EntryBytes, ReadBackRefusesBytesOfAnotherShape) {
    const std::string bytes = entry_bytes(sample_post());
    LedgerEntry out;
    TextSpares spares;
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t deltas;
    };
    // Each case differs from a valid encoding in one way: length, claimed delta count, first
    // domain byte, or the last byte replaced by 2.
    const Case cases[] = {
        {"cut short", bytes.substr(0, bytes.size() - 1), 2},
        {"one byte more", bytes + "x", 2},
        {"another delta count", bytes, 3},
        {"another domain", "x" + bytes.substr(1), 2},
        {"presence byte of 2", bytes.substr(0, bytes.size() - 1) + "\x02", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(read_entry_bytes(c.bytes, c.deltas, out, spares));
    }
}

TEST(ChainHead, FromAPrefixWrittenInPlaceEqualsFromEntry) {
    const Hash32 prev = chain_head(Hash32{}, sample_attest());
    std::string message(kHeadPrefixSize, '\0');
    // The prefix is filled in place inside the message's first kHeadPrefixSize bytes, and the
    // entry bytes are appended after it.
    put_head_prefix(message.data(), prev);
    append_entry_bytes(message, sample_post());
    EXPECT_EQ(chain_head_of_message(message), chain_head(prev, sample_post()));
}

TEST(ChainHead, MatchesIndependentlyComputedChain) {
    const Hash32 h1 = chain_head(Hash32{}, sample_attest());
    // Fixed digests for a two-entry chain from the all-zero head; any change to the byte layout or
    // the prefix changes them.
    EXPECT_EQ(hex_lower(h1), "db9db08bba335c5fc59f8ccc7876551f6d6c5f2a2ae05844922d48f72f8e31eb");
    EXPECT_EQ(hex_lower(chain_head(h1, sample_post())),
              "20cadc97564f51d0199afb4fbdf2ccbe1747531c466b07a70299a50363b08c13");
}

}  // namespace
}  // namespace harlune
