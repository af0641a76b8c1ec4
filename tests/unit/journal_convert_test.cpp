/*
 * Tests convert_entry, which turns a journal Entry's decimal text into a typed LedgerEntry or
 * refuses it with RejectReason::Shape. Owners must fit unsigned 128 bits, amounts must stay below
 * 2^127, prices must fit u64, and an optional leading plus is allowed. Attest entries need a fact
 * and no aux or deltas, and a kind 3 record may carry no fact. Also tests hash_fact against fixed
 * digests, chain_step, whose head ignores meta and uses parsed values, and apply_entry, which
 * leaves the ledger untouched on refusal.
 */
#include <gtest/gtest.h>

#include "core/journal/apply_entry.hpp"
#include "core/journal/chain_head.hpp"
#include "core/journal/chain_step.hpp"
#include "core/journal/convert_entry.hpp"
#include "core/journal/hash_fact.hpp"
#include "core/util/hex.hpp"
#include "unit/support/entries.hpp"

namespace harlune {
namespace {

using namespace harlune::test;

// Returns null when the result is a RejectReason.
const LedgerEntry* converted(const ConvertResult& r) {
    return std::get_if<LedgerEntry>(&r);
}

// give and want are fixed; only the order id and price text vary between tests.
Entry with_aux(Entry e, std::optional<std::string> order_id, std::optional<std::string> price) {
    e.aux = Aux{std::move(order_id), "minecraft:netherite_scrap", "minecraft:nether_star", std::move(price)};
    return e;
}

TEST(ConvertEntry, ParsesOwnersAmountsAndOrderTerms) {
    Entry e =
        record(4, 9,
               {Delta{1, "+0042", "minecraft:netherite_scrap", "-2000"},
                Delta{2, "340282366920938463463374607431768211455", "minecraft:netherite_scrap", "+2000"}});
    // Price text of u64 max is the largest that fits.
    e = with_aux(e, "7", "18446744073709551615");
    const ConvertResult r = convert_entry(e);
    const LedgerEntry* le = converted(r);
    ASSERT_NE(le, nullptr);
    EXPECT_EQ(le->kind, 4);
    EXPECT_EQ(le->seq, 9u);
    ASSERT_EQ(le->deltas.size(), 2u);
    EXPECT_TRUE(le->deltas[0].owner == 42);
    EXPECT_TRUE(le->deltas[0].amt == -2000);
    EXPECT_TRUE(le->deltas[1].owner == kU128Max);
    EXPECT_TRUE(le->order_id == u128{7});
    EXPECT_EQ(le->price, 18446744073709551615u);
    EXPECT_EQ(le->give, "minecraft:netherite_scrap");
    EXPECT_EQ(le->want, "minecraft:nether_star");
    // A record without a fact gets no fact_hash.
    EXPECT_FALSE(le->fact_hash);
}

TEST(ConvertEntry, AbsentAuxMembersStayAbsent) {
    Entry e = record(3, 1);
    e.aux = Aux{};
    const ConvertResult r = convert_entry(e);
    ASSERT_NE(converted(r), nullptr);
    EXPECT_FALSE(converted(r)->order_id || converted(r)->price || converted(r)->give || converted(r)->want);
}

TEST(ConvertEntry, MalformedTextsAndShapesAreRefused) {
    auto with_owner = [](std::string owner) { return record(3, 1, {Delta{1, std::move(owner), "x", "1"}}); };
    auto with_amt = [](std::string amt) { return record(3, 1, {Delta{1, "1", "x", std::move(amt)}}); };
    struct Case {
        const char* name;
        Entry entry;
    };
    Entry attest_with_aux = attest_record(1);
    attest_with_aux.aux = Aux{};
    Entry attest_with_delta = attest_record(1);
    attest_with_delta.deltas.push_back(make_delta(1, 1, "x", 1));
    Entry transfer_with_fact = record(3, 1);
    transfer_with_fact.fact = sample_fact();
    // The cases sit just past each limit: owner 2^128, amount 2^127, price 2^64. They also cover a
    // sign, space or hex prefix that decimal parsing rejects.
    const Case cases[] = {
        {"owner of 2^128", with_owner("340282366920938463463374607431768211456")},
        {"negative owner", with_owner("-5")},
        {"empty owner", with_owner("")},
        {"lone plus owner", with_owner("+")},
        {"owner with a space", with_owner(" 5")},
        {"hex owner", with_owner("0x5")},
        {"amount with a point", with_amt("4.2")},
        {"amount of 2^127", with_amt("170141183460469231731687303715884105728")},
        {"empty amount", with_amt("")},
        {"price of 2^64", with_aux(record(4, 1), "7", "18446744073709551616")},
        {"negative price", with_aux(record(4, 1), "7", "-1")},
        {"empty order id", with_aux(record(4, 1), "", "1")},
        {"lone plus order id", with_aux(record(4, 1), "+", "1")},
        {"attest with aux", attest_with_aux},
        {"attest with a delta", attest_with_delta},
        {"attest without a fact", record(9, 1)},
        {"transfer with a fact", transfer_with_fact},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ConvertResult r = convert_entry(c.entry);
        ASSERT_TRUE(std::holds_alternative<RejectReason>(r));
        EXPECT_EQ(std::get<RejectReason>(r), RejectReason::Shape);
    }
}

TEST(ConvertEntry, RetiredAndUnknownKindsStillConvert) {
    // All four kinds convert; none of them is refused by convert_entry.
    for (std::uint8_t kind : {0, 7, 8, 200}) EXPECT_NE(converted(convert_entry(record(kind, 1))), nullptr);
}

TEST(HashFact, MatchesIndependentlyComputedHash) {
    // The expected digests are fixed values, so any change to how hash_fact encodes a fact breaks
    // them.
    EXPECT_EQ(hex_lower(hash_fact(sample_fact())),
              "af9b7e1c43765998f547cff69dc2db00dc4249754117dcdce40cfaf628ab59a9");
    // All fields empty except one holding the two UTF-8 bytes of é, with an empty text tick.
    EXPECT_EQ(hex_lower(hash_fact(Fact{"", "", "", "\xc3\xa9", Tick::text("")})),
              "c56dfbe4ea0664814b473e93cb3e4559f059ba731cb4697fcd7e5e5cd4209c2d");
}

TEST(HashFact, NumberTickAndItsDigitsAsTextHashAlike) {
    Fact text = sample_fact();
    // sample_fact's tick is a number; the same digits as text must give the same hash.
    text.tick = Tick::text("7");
    EXPECT_EQ(hash_fact(text), hash_fact(sample_fact()));
}

TEST(ChainStep, OwnerWithPlusSignChainsLikePlainDigits) {
    Entry plus = record(3, 1, {Delta{1, "+5", "x", "-1000"}, Delta{1, "6", "x", "1000"}});
    Entry plain = record(3, 1, {Delta{1, "5", "x", "-1000"}, Delta{1, "6", "x", "1000"}});
    // "+5" and "5" parse to the same owner, so they give the same head.
    EXPECT_EQ(*chain_step(Hash32{}, plus), *chain_step(Hash32{}, plain));
}

TEST(ChainStep, MetaPlaysNoPartInTheHead) {
    Entry a = deposit_record(1, 5, "minecraft:nether_star", 1000);
    Entry b = a;
    b.meta = JsonValue::Object{{"ts", JsonValue(std::uint64_t{99})}};
    // A meta change leaves the head unchanged, which lets journal_append add "h" to meta without
    // altering the hash.
    EXPECT_EQ(*chain_step(Hash32{}, a), *chain_step(Hash32{}, b));
}

TEST(ChainStep, UnconvertibleEntryNamesSeqAndShape) {
    Entry e = attest_record(12);
    e.aux = Aux{};
    // The error names entry 12 and the Shape reason.
    auto r = chain_step(Hash32{}, e);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "journal entry 12 does not convert: Shape");
}

TEST(ApplyEntry, UnconvertibleEntryIsShapeAndLeavesTheLedger) {
    Ledger l;
    Entry bad = record(1, 1, {Delta{1, "five", "minecraft:nether_star", "1000"}});
    // An owner written in words is refused, and the ledger's seq stays at 0.
    EXPECT_EQ(apply_entry(l, bad), code(RejectReason::Shape));
    EXPECT_EQ(l.seq, 0u);
    // The same ledger still accepts a valid first entry afterwards, so the refusal left it usable.
    EXPECT_EQ(apply_entry(l, deposit_record(1, 5, "minecraft:nether_star", 1000)), kApplied);
    EXPECT_EQ(balance_of(l, 1, 5, "minecraft:nether_star"), 1000u);
}

}  // namespace
}  // namespace harlune
