/*
 * Checks, intent by intent, the entries build_entries makes or the refusal it gives, against a
 * fixture ledger whose seq starts at 41. The helpers D, A and E spell out expected deltas, order
 * aux and entries. fund and order seed balances and the book, with escrow held in class 2 under
 * the order id. entries() returns the built list and fails the test on a refusal; refusal()
 * returns only the refusal. Some inputs, such as huge counts, taken order ids and zero mints, are
 * built anyway and left to the ledger to reject.
 */
#include "core/engine/build_entries.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/records/assets.hpp"
#include "core/records/delta_build.hpp"

namespace harlune {
namespace {

// Asset ids as std::string so they can be passed to the delta and aux helpers.
const std::string kDia(kDiaAsset);
const std::string kNsc(kNscAsset);
const std::string kK(kKAsset);
const std::string kGold = "minecraft:gold_ingot";

// Player texts and their ids.
const std::string kAlice = "a11ce";
// Each id is the player text read as hex, so "a11ce" is 0xa11ce.
constexpr u128 kAliceId = 0xa11ce;
const std::string kBob = "b0b";
constexpr u128 kBobId = 0xb0b;

// Signed amount in milli: negative debits, positive credits.
Delta D(std::uint8_t cls, u128 owner, const std::string& asset, i128 amt) {
    return make_delta(cls, owner, asset, amt);
}

// The order id and price go into the aux as decimal text, so A(8, ..., 2500) holds "8" and "2500".
Aux A(u128 id, const std::string& give, const std::string& want, std::uint64_t price) {
    return Aux{u128_to_decimal(id), give, want, std::to_string(price)};
}

// Fields not set here keep their defaults, so an entry that carries a fact is checked field by
// field, as the attest test does.
Entry E(std::uint8_t kind, std::uint64_t seq, std::vector<Delta> deltas,
        std::optional<Aux> aux = std::nullopt) {
    Entry e;
    e.kind = kind;
    e.seq = seq;
    e.deltas = std::move(deltas);
    e.aux = std::move(aux);
    return e;
}

class BuildEntries : public ::testing::Test {
  protected:
    // Built entries are numbered from seq + 1 = 42. Building leaves seq alone, so each build
    // within a test starts again at 42.
    BuildEntries() { ledger_.seq = 41; }

    void fund(std::uint8_t cls, u128 owner, const std::string& asset, std::uint64_t milli) {
        // Sets the balance outright rather than adding to it.
        ledger_.balances.set(BalanceKey{cls, owner, asset}, milli);
    }
    void order(u128 id, u128 owner, const std::string& give, const std::string& want, std::uint64_t price,
               std::uint64_t escrow, bool open = true) {
        // Books the order and puts its escrow in class 2 under the order's own id; open=false
        // books a closed order.
        ledger_.order_book[id] = Order{owner, give, want, price, open};
        fund(2, id, give, escrow);
    }

    // Uses the fixture's current fees_, which are zero unless a test sets them.
    OrRefusal<std::vector<Entry>> build(Intent::Variant v) {
        return build_entries(ledger_, Intent{std::move(v)}, fees_);
    }

    std::vector<Entry> entries(Intent::Variant v) {
        auto r = build(std::move(v));
        if (auto* refusal = std::get_if<Refusal>(&r)) {
            ADD_FAILURE() << "refused: " << refusal_text(*refusal);
            return {};
        }
        return std::get<std::vector<Entry>>(r);
    }

    std::optional<Refusal> refusal(Intent::Variant v) {
        auto r = build(std::move(v));
        if (auto* refusal = std::get_if<Refusal>(&r)) return *refusal;
        return std::nullopt;
    }

    Ledger ledger_;
    Fees fees_;
};

// Counts are whole items turned into milli (2 → 2000), with one entry per non-zero count in the
// order diamond, NSC, item; an item naming the NSC asset lands as an NSC credit.
TEST_F(BuildEntries, DepositGivesOneEntryPerNonZeroPairInPairOrder) {
    auto got = entries(Intent::Deposit{kAlice, 2, 0, kNsc, 3});
    std::vector<Entry> want = {E(1, 42, {D(1, kAliceId, kDia, 2000)}),
                               E(1, 43, {D(1, kAliceId, kNsc, 3000)})};
    EXPECT_EQ(got, want);

    got = entries(Intent::Deposit{kAlice, 1, 4, kGold, 5});
    want = {E(1, 42, {D(1, kAliceId, kDia, 1000)}), E(1, 43, {D(1, kAliceId, kNsc, 4000)}),
            E(1, 44, {D(1, kAliceId, kGold, 5000)})};
    EXPECT_EQ(got, want);
}

// Redeem is kind 2 with the amounts negated; the zero diamond count gets no entry.
TEST_F(BuildEntries, RedeemNegatesTheAmounts) {
    auto got = entries(Intent::Redeem{kAlice, 0, 2, std::nullopt, 0});
    EXPECT_EQ(got, (std::vector<Entry>{E(2, 42, {D(1, kAliceId, kNsc, -2000)})}));
}

// An all-zero request is refused even when an item is named, and "zz" is not hex.
TEST_F(BuildEntries, DepositAndRedeemRefusals) {
    EXPECT_EQ(refusal(Intent::Deposit{kAlice, 0, 0, std::nullopt, 0}), Refusal::NothingToDo);
    EXPECT_EQ(refusal(Intent::Redeem{kAlice, 0, 0, kGold, 0}), Refusal::NothingToDo);
    EXPECT_EQ(refusal(Intent::Deposit{"zz", 1, 0, std::nullopt, 0}), Refusal::UnknownPlayer);
    EXPECT_EQ(refusal(Intent::Deposit{"zz", 1, 0, "bad", 1}), Refusal::UnknownPlayer);  // player first
    // Item names refused for both deposit and redeem, including a 97-byte name.
    const std::string bad_items[] = {"harlune:k", "diamond", "minecraft:gold ingot",
                                     "m:" + std::string(95, 'x')};
    for (const auto& item : bad_items) {
        EXPECT_EQ(refusal(Intent::Deposit{kAlice, 1, 0, item, 0}), Refusal::InvalidAsset) << item;
        EXPECT_EQ(refusal(Intent::Redeem{kAlice, 1, 0, item, 2}), Refusal::InvalidAsset) << item;
    }
}

// UINT64_MAX items times 1000 is 18446744073709551615000, past 64 bits, and it is built exactly as
// decimal text; whether it fits is for the ledger to decide.
TEST_F(BuildEntries, HugeCountsAreBuiltExactlyAndLeftToTheLedger) {
    auto got = entries(Intent::Deposit{kAlice, UINT64_MAX, 0, std::nullopt, 0});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].deltas[0].amt, "18446744073709551615000");
}

TEST_F(BuildEntries, PlayerTextsAreHexIds) {
    // "+0" reads as id 0, and a leading zero before 32 f's still gives the largest u128. Pay
    // amounts are already milli, so 5 stays 5.
    auto got = entries(Intent::Pay{"+0", "0" + std::string(32, 'f'), 0, 5, std::nullopt});
    EXPECT_EQ(got, (std::vector<Entry>{E(3, 42, {D(1, 0, kDia, -5), D(1, kU128Max, kDia, 5)})}));
    EXPECT_EQ(refusal(Intent::Pay{"g1", kBob, 0, 5, std::nullopt}), Refusal::UnknownPlayer);
    EXPECT_EQ(refusal(Intent::Pay{kAlice, "g1", 0, 5, std::nullopt}), Refusal::UnknownPlayer);
}

TEST_F(BuildEntries, PayMovesTheAssetOfItsItemOrCode) {
    // Code 1 is NSC, and an item replaces the code, so code 3 works only with one; an item without
    // a colon is refused.
    EXPECT_EQ(entries(Intent::Pay{kAlice, kBob, 1, 700, std::nullopt}),
              (std::vector<Entry>{E(3, 42, {D(1, kAliceId, kNsc, -700), D(1, kBobId, kNsc, 700)})}));
    EXPECT_EQ(entries(Intent::Pay{kAlice, kBob, 3, 700, kK}),
              (std::vector<Entry>{E(3, 42, {D(1, kAliceId, kK, -700), D(1, kBobId, kK, 700)})}));
    EXPECT_EQ(refusal(Intent::Pay{kAlice, kBob, 3, 700, std::nullopt}), Refusal::InvalidAsset);
    EXPECT_EQ(refusal(Intent::Pay{kAlice, kBob, 0, 700, "nocolon"}), Refusal::InvalidAsset);
    // A zero pay is refused before the player texts are looked at.
    EXPECT_EQ(refusal(Intent::Pay{"??", "??", 0, 0, std::nullopt}), Refusal::NothingToDo);
    // The same zero amount with code 7 gives InvalidAsset, so the asset is checked before the
    // zero, and both before the players.
    EXPECT_EQ(refusal(Intent::Pay{"??", "??", 7, 0, std::nullopt}), Refusal::InvalidAsset);
}

// Orders 3 and 7 exist, 7 closed; the new order takes 8, one past the largest booked id whether
// open or not.
TEST_F(BuildEntries, OfferPostsIntoEscrowUnderTheNextOrGivenId) {
    order(3, kBobId, kDia, kK, 1000, 0);
    order(7, kBobId, kDia, kK, 1000, 0, false);
    EXPECT_EQ(entries(Intent::Offer{kAlice, 0, 2, 2500, 4000, std::nullopt, std::nullopt, std::nullopt}),
              (std::vector<Entry>{
                  E(4, 42, {D(1, kAliceId, kDia, -4000), D(2, 8, kDia, 4000)}, A(8, kDia, kK, 2500))}));
    // A taken id is built; the ledger refuses it.
    EXPECT_EQ(
        entries(Intent::Offer{kAlice, 9, 9, 5, 6, 3, kGold, kNsc}),
        (std::vector<Entry>{E(4, 42, {D(1, kAliceId, kGold, -6), D(2, 3, kGold, 6)}, A(3, kGold, kNsc, 5))}));
}

// Equal give and want codes are an invalid asset. A zero price or amount is refused before bad
// codes or an unknown player, and the player is checked last.
TEST_F(BuildEntries, OfferRefusals) {
    using O = Intent::Offer;
    EXPECT_EQ(refusal(O{kAlice, 0, 0, 1000, 1000, std::nullopt, std::nullopt, std::nullopt}),
              Refusal::InvalidAsset);
    EXPECT_EQ(refusal(O{kAlice, 0, 1, 0, 1000, std::nullopt, std::nullopt, std::nullopt}),
              Refusal::NothingToDo);
    EXPECT_EQ(refusal(O{kAlice, 0, 1, 1000, 0, std::nullopt, std::nullopt, std::nullopt}),
              Refusal::NothingToDo);
    EXPECT_EQ(refusal(O{"??", 5, 1, 0, 1000, std::nullopt, std::nullopt, std::nullopt}),
              Refusal::NothingToDo);
    EXPECT_EQ(refusal(O{kAlice, 5, 1, 1000, 1000, std::nullopt, std::nullopt, std::nullopt}),
              Refusal::InvalidAsset);
    EXPECT_EQ(refusal(O{kAlice, 0, 5, 1000, 1000, std::nullopt, std::nullopt, std::nullopt}),
              Refusal::InvalidAsset);
    // The want item is the give code's asset (diamond), so it is refused like equal codes.
    EXPECT_EQ(refusal(O{kAlice, 0, 5, 1000, 1000, std::nullopt, std::nullopt, kDia}), Refusal::InvalidAsset);
    EXPECT_EQ(refusal(O{"??", 0, 1, 1000, 1000, std::nullopt, std::nullopt, std::nullopt}),
              Refusal::UnknownPlayer);
}

// Each case gives the order price, the fill size asked, the taker's NSC balance, and the size and
// payment expected. Payment is qty × price / 1000, so only sizes that pay a whole milli are legal.
// At 2500 the step is 2 (1001 → 1000, paying 2500), at 333 it is 1000 (1999 → 1000, paying 333),
// and at 3000 a balance of 1000 affords 333, paying 999.
TEST_F(BuildEntries, FillTakesTheLargestLegalSize) {
    struct Case {
        std::uint64_t price, ask, bal, qty, pay;
    };
    const Case cases[] = {
        {2500, 1001, 1'000'000, 1000, 2500},  // step 2
        {333, 1999, 1'000'000, 1000, 333},    // step 1000
        {3000, 5000, 1000, 333, 999},         // the taker affords 333 milli
    };
    for (const auto& c : cases) {
        ledger_ = Ledger{};
        ledger_.seq = 41;
        order(5, kBobId, kDia, kNsc, c.price, 5000);
        fund(1, kAliceId, kNsc, c.bal);
        auto got = entries(Intent::Fill{kAlice, 5, c.ask});
        std::vector<Entry> want = {
            E(6, 42,
              {D(2, 5, kDia, -static_cast<i128>(c.qty)), D(1, kAliceId, kDia, c.qty),
               D(1, kAliceId, kNsc, -static_cast<i128>(c.pay)), D(1, kBobId, kNsc, c.pay)},
              A(5, kDia, kNsc, c.price))};
        EXPECT_EQ(got, want) << c.price << " " << c.ask;
    }
    ledger_ = Ledger{};
    order(5, kBobId, kDia, kNsc, 333, 5000);
    fund(1, kAliceId, kNsc, 1'000'000);
    // At price 333 the step is 1000, so an ask of 999 rounds down to nothing.
    EXPECT_EQ(refusal(Intent::Fill{kAlice, 5, 999}), Refusal::NothingToDo);
}

TEST_F(BuildEntries, FillOfKOrderAddsTheFeeTransfer) {
    struct Case {
        std::uint64_t pay, bps, min_milli;
        std::optional<std::uint64_t> fee;
    };
    // The fee is pay × bps / 10000, raised to min_milli but never above the payment. So 10000 × 25
    // / 10000 = 25, which the floor raises to 100; a 50 payment pays 50; a zero rate adds no fee
    // despite the floor.
    const Case cases[] = {
        {10000, 25, 0, 25},
        {10000, 25, 100, 100},
        {50, 25, 100, 50},
        {10000, 0, 100, std::nullopt},
    };
    for (const auto& c : cases) {
        ledger_ = Ledger{};
        fees_ = Fees{c.bps, c.min_milli};
        order(9, kBobId, kGold, kK, 1000, 1'000'000);  // price 1000: pay = qty
        fund(1, kAliceId, kK, c.pay);
        auto got = entries(Intent::Fill{kAlice, 9, 1'000'000});
        ASSERT_EQ(got.size(), c.fee ? 2u : 1u) << c.pay << " " << c.bps << " " << c.min_milli;
        EXPECT_EQ(got[0].deltas[3], D(1, kBobId, kK, c.pay));
        if (c.fee) {
            // The fee goes in K from the order owner to class 4 at owner 1. Its seq is 2 because
            // the reset ledger starts at 0 and the fill took 1.
            EXPECT_EQ(got[1], E(3, 2, {D(1, kBobId, kK, -static_cast<i128>(*c.fee)), D(4, 1, kK, *c.fee)}));
        }
    }
}

// The order gives K and wants gold, so no fee entry follows the fill.
TEST_F(BuildEntries, NoFeeUnlessTheOrderWantsK) {
    fees_ = Fees{25, 100};
    order(9, kBobId, kK, kGold, 1000, 1'000'000);
    fund(1, kAliceId, kGold, 10000);
    EXPECT_EQ(entries(Intent::Fill{kAlice, 9, 1'000'000}).size(), 1u);
}

// An absent or closed id is NoOpenOrder, an unknown taker or the owner is refused, and an empty
// escrow or a zero ask is NothingToDo.
TEST_F(BuildEntries, FillRefusals) {
    order(5, kBobId, kDia, kNsc, 1000, 5000);
    order(6, kBobId, kDia, kNsc, 1000, 0);
    order(7, kBobId, kDia, kNsc, 1000, 5000, false);
    fund(1, kAliceId, kNsc, 1'000'000);
    fund(1, kBobId, kNsc, 1'000'000);
    EXPECT_EQ(refusal(Intent::Fill{kAlice, 4, 1000}), Refusal::NoOpenOrder);
    EXPECT_EQ(refusal(Intent::Fill{kAlice, 7, 1000}), Refusal::NoOpenOrder);
    EXPECT_EQ(refusal(Intent::Fill{"??", 5, 1000}), Refusal::UnknownPlayer);
    EXPECT_EQ(refusal(Intent::Fill{kBob, 5, 1000}), Refusal::OwnOrder);
    EXPECT_EQ(refusal(Intent::Fill{"0" + kBob, 5, 1000}), Refusal::OwnOrder);  // the same id, spelt otherwise
    EXPECT_EQ(refusal(Intent::Fill{kAlice, 6, 1000}), Refusal::NothingToDo);
    EXPECT_EQ(refusal(Intent::Fill{kAlice, 5, 0}), Refusal::NothingToDo);
}

// Kind 5 returns the full escrow; an empty escrow still builds zero deltas.
TEST_F(BuildEntries, CancelReturnsTheWholeEscrowToTheOwner) {
    order(5, kBobId, kGold, kK, 1500, 4321);
    order(6, kBobId, kGold, kK, 1500, 0);
    order(7, kBobId, kGold, kK, 1500, 10, false);
    EXPECT_EQ(entries(Intent::Cancel{kBob, 5}),
              (std::vector<Entry>{
                  E(5, 42, {D(2, 5, kGold, -4321), D(1, kBobId, kGold, 4321)}, A(5, kGold, kK, 1500))}));
    EXPECT_EQ(
        entries(Intent::Cancel{kBob, 6}),
        (std::vector<Entry>{E(5, 42, {D(2, 6, kGold, 0), D(1, kBobId, kGold, 0)}, A(6, kGold, kK, 1500))}));
    EXPECT_EQ(refusal(Intent::Cancel{kAlice, 5}), Refusal::NotYourOrder);
    EXPECT_EQ(refusal(Intent::Cancel{"??", 5}), Refusal::UnknownPlayer);
    EXPECT_EQ(refusal(Intent::Cancel{kBob, 7}), Refusal::NoOpenOrder);
    EXPECT_EQ(refusal(Intent::Cancel{"??", 8}), Refusal::NoOpenOrder);
}

// Kind 10 moves the player's diamond milli into the class-4 pool at owner 0 and credits the same
// milli of K; kind 11 reverses each delta.
TEST_F(BuildEntries, KMintAndBurnMoveUnitsAsMilli) {
    EXPECT_EQ(entries(Intent::KMint{kAlice, 1500}),
              (std::vector<Entry>{
                  E(10, 42, {D(1, kAliceId, kDia, -1500), D(4, 0, kDia, 1500), D(1, kAliceId, kK, 1500)})}));
    EXPECT_EQ(entries(Intent::KBurn{kAlice, 7}),
              (std::vector<Entry>{
                  E(11, 42, {D(1, kAliceId, kDia, 7), D(4, 0, kDia, -7), D(1, kAliceId, kK, -7)})}));
    // Zero is left to the ledger.
    EXPECT_EQ(entries(Intent::KMint{kAlice, 0}).size(), 1u);
    // An empty player text is not a valid id.
    EXPECT_EQ(refusal(Intent::KBurn{"", 7}), Refusal::UnknownPlayer);
}

// The value is sized so that namespace, kind, subject and value total 1024 bytes; one byte more is
// refused.
TEST_F(BuildEntries, AttestAllowsFactsOfUpTo1024Bytes) {
    std::string value(1024 - 6, 'v');
    auto got = entries(Intent::Attest{"ns", "kd", "sb", value, 77});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, 9);
    EXPECT_EQ(got[0].seq, 42u);
    EXPECT_TRUE(got[0].deltas.empty());
    EXPECT_FALSE(got[0].aux.has_value());
    EXPECT_EQ(got[0].fact, (Fact{"ns", "kd", "sb", value, Tick::number(77)}));
    EXPECT_EQ(refusal(Intent::Attest{"ns", "kd", "sb", value + "v", 77}), Refusal::FactTooLong);
}

// Queries build nothing and are not refused, even for an unknown player.
TEST_F(BuildEntries, QueriesGiveNoEntries) {
    EXPECT_TRUE(entries(Intent::Taint{kAlice, 0, 5, "r"}).empty());
    EXPECT_TRUE(entries(Intent::Balance{"??"}).empty());
    EXPECT_TRUE(entries(Intent::Orders{}).empty());
}

}  // namespace
}  // namespace harlune
