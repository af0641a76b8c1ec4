/*
 * Drives single entries through the ledger's apply step and checks each entry kind's acceptance
 * rule, its reject code and its effect on balances. Every table row starts from the same funded
 * world, applies its setup entries, then applies the entry under test. A refusal must leave the
 * ledger equal to the snapshot taken just before that entry. Separate tests then trace deposits,
 * the order lifecycle, K mint and burn, attest folding and sequence numbering through the balances
 * and counters they touch.
 */
#include "core/ledger/ledger_apply.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/ledger/fact_root.hpp"
#include "core/ledger/reject_reason.hpp"
#include "unit/support/ledger_builders.hpp"

namespace harlune {
namespace {

using namespace harlune::test;

// Owner ids of the two players in the funded world.
constexpr u128 A = 1;
constexpr u128 B = 2;
constexpr u128 kOrder = 7;  // A offers 2 scrap for dia at 1500 milli dia per scrap
// 2^64 is one past the largest u64, so a delta of this size with either sign is out of range.
constexpr i128 k2p64 = static_cast<i128>(1) << 64;
constexpr std::uint8_t kOk = kApplied;
// Reject codes as plain numbers, from Seq at 0 to EscrowLeft at 8, so each table row can name its
// expected result briefly.
constexpr std::uint8_t kSeq = 0, kKind = 1, kShape = 2, kRange = 3, kWhole = 4, kExists = 5, kNoOrder = 6,
                       kPrice = 7, kEscrow = 8;

// A funded world: A holds 10 dia, 3 scrap (2 more in escrow of order 7) and 2 K; B 10 dia, 3 scrap.
Ledger world() {
    // ASSERT_EQ cannot be used in a function that returns a value, so a failed funding step is
    // only reported and the partly funded ledger is still returned.
    Ledger l;
    // A's 12000 dia minus the 2000 moved by its K mint leaves 10000. A's 5000 scrap minus the 2000
    // escrowed by order 7 leaves 3000.
    for (LedgerEntry e :
         {deposit(A, kDia, 12000), deposit(A, kNsc, 5000), deposit(B, kDia, 10000), deposit(B, kNsc, 3000),
          k_mint(A, 2000), post_order(kOrder, A, kNsc, kDia, 2000, 1500)}) {
        EXPECT_EQ(apply_next(l, e), kOk);
    }
    return l;
}

// Takes the entry by value, so the edit lands on a copy. Rows use it to break one field of an
// otherwise valid builder entry.
LedgerEntry with(LedgerEntry e, const std::function<void(LedgerEntry&)>& change) {
    change(e);
    return e;
}

// One table row: setup entries, the entry under test and the code it must return.
struct Case {
    const char* name;
    std::vector<LedgerEntry> before;  // applied first, each must pass
    LedgerEntry entry;
    std::uint8_t want;
};

// A function-local static, so the table is built once on first call and returned by reference. In
// the cancel rows, order 7 holds 2000 scrap in escrow: returning only 1000 leaves escrow behind.
// After a fill of 2000 empties it, a cancel with amounts 0 is accepted.
const std::vector<Case>& cases() {
    // Fill rows follow pay × 1000 = qty × price. On order 7 at price 1500, a 1000 fill needs pay
    // 1500, since 1500 × 1000 = 1000 × 1500, while 1499 gives 1499000 and fails. In the dirt row,
    // the setup deposit of 18446744073709551000 passes as whole items, and 1000 more would reach
    // 18446744073709552000, above the u64 maximum.
    static const std::vector<Case> all = {
        // Checks before the kind rule.
        {"kind 7 is retired", {}, entry(EntryKind::MintShares, {}), kKind},
        {"kind 8 is retired", {}, entry(EntryKind::BurnShares, {}), kKind},
        {"kind 0 is unknown", {}, entry(static_cast<EntryKind>(0), {}), kKind},
        {"kind 12 is unknown", {}, entry(static_cast<EntryKind>(12), {}), kKind},
        {"order data on kind 7 is shape before kind",
         {},
         with(entry(EntryKind::MintShares, {}), [](auto& e) { e.give = kNsc; }),
         kShape},
        {"delta of 2^64 on kind 7 is range before kind",
         {},
         entry(EntryKind::MintShares, {delta(1, A, kDia, k2p64)}),
         kRange},
        {"delta of -2^64 is range", {}, entry(EntryKind::Transfer, {delta(1, A, kDia, -k2p64)}), kRange},
        {"order data on a transfer",
         {},
         with(transfer(A, B, kDia, 1000), [](auto& e) { e.price = 1; }),
         kShape},
        {"fact hash on a transfer",
         {},
         with(transfer(A, B, kDia, 1000), [](auto& e) { e.fact_hash = Hash32{}; }),
         kShape},
        {"fact hash on a fill",
         {},
         with(fill(kOrder, B, A, kNsc, kDia, 1500, 1000, 1500), [](auto& e) { e.fact_hash = Hash32{}; }),
         kShape},

        // Deposit and redeem.
        {"deposit of scrap", {}, deposit(B, kNsc, 2000), kOk},
        {"deposit of part of an item", {}, deposit(A, kDia, 1500), kWhole},
        {"deposit of 0", {}, deposit(A, kDia, 0), kShape},
        {"deposit of a negative amount", {}, deposit(A, kDia, -1000), kShape},
        {"deposit of K", {}, deposit(A, kK, 1000), kShape},
        {"deposit to escrow", {}, entry(EntryKind::Deposit, {delta(2, A, kDia, 1000)}), kShape},
        {"deposit with two deltas",
         {},
         entry(EntryKind::Deposit, {delta(1, A, kDia, 1000), delta(5, 0, kDia, 1000)}),
         kShape},
        {"deposit past the u64 balance",
         {deposit(B, "minecraft:dirt", 18446744073709551000u)},
         deposit(B, "minecraft:dirt", 1000),
         kRange},
        {"redeem of held stars", {}, redeem(A, kDia, 3000), kOk},
        {"redeem of more stars than held", {}, redeem(A, kDia, 11000), kRange},
        {"redeem of part of an item", {}, redeem(A, kDia, 500), kWhole},
        {"redeem with a positive amount",
         {},
         with(deposit(A, kDia, 1000), [](auto& e) { e.kind = code(EntryKind::Redeem); }),
         kShape},

        // Transfer.
        {"transfer between players", {}, transfer(A, B, kDia, 2500), kOk},
        {"transfer into the fee treasury", {}, transfer(A, 1, kDia, 100, 4), kOk},
        {"transfer of 0", {}, transfer(A, B, kDia, 0), kShape},
        {"transfer into escrow", {}, transfer(A, kOrder, kNsc, 1000, 2), kShape},
        {"transfer out of the treasury",
         {},
         with(transfer(A, B, kDia, 1000), [](auto& e) { e.deltas[0].cls = 4; }),
         kShape},
        {"transfer across assets",
         {},
         with(transfer(A, B, kDia, 1000), [](auto& e) { e.deltas[1].asset = kNsc; }),
         kShape},
        {"transfer that creates value",
         {},
         with(transfer(A, B, kDia, 1000), [](auto& e) { e.deltas[0].amt = -999; }),
         kShape},
        {"transfer with one delta", {}, entry(EntryKind::Transfer, {delta(1, A, kDia, -1000)}), kShape},
        {"transfer beyond the balance", {}, transfer(B, A, kNsc, 3001), kRange},

        // Post order.
        {"post order", {}, post_order(8, B, kDia, kNsc, 4000, 250), kOk},
        {"post order reusing an open id", {}, post_order(kOrder, B, kDia, kNsc, 1000, 250), kExists},
        {"post order reusing a cancelled id",
         {cancel_order(kOrder, A, kNsc, kDia, 1500, 2000)},
         post_order(kOrder, B, kDia, kNsc, 1000, 250),
         kExists},
        {"post order giving what it wants", {}, post_order(8, B, kDia, kDia, 1000, 250), kShape},
        {"post order at price 0", {}, post_order(8, B, kDia, kNsc, 1000, 0), kShape},
        {"post order of nothing", {}, post_order(8, B, kDia, kNsc, 0, 250), kShape},
        {"post order without want",
         {},
         with(post_order(8, B, kDia, kNsc, 1000, 250), [](auto& e) { e.want.reset(); }),
         kShape},
        {"post order escrow under another id",
         {},
         with(post_order(8, B, kDia, kNsc, 1000, 250), [](auto& e) { e.deltas[1].owner = 9; }),
         kShape},
        {"post order of another asset than give",
         {},
         with(post_order(8, B, kDia, kNsc, 1000, 250),
              [](auto& e) {
                  // Both legs switched to scrap, which is not the order's give asset, so the
                  // escrow no longer matches the order terms.
                  e.deltas[0].asset = kNsc;
                  e.deltas[1].asset = kNsc;
              }),
         kShape},
        {"post order beyond the balance", {}, post_order(8, B, kDia, kNsc, 10001, 250), kRange},

        // Cancel order.
        {"cancel returning the whole escrow", {}, cancel_order(kOrder, A, kNsc, kDia, 1500, 2000), kOk},
        {"cancel leaving escrow behind", {}, cancel_order(kOrder, A, kNsc, kDia, 1500, 1000), kEscrow},
        {"cancel by someone else", {}, cancel_order(kOrder, B, kNsc, kDia, 1500, 2000), kNoOrder},
        {"cancel with another price", {}, cancel_order(kOrder, A, kNsc, kDia, 1400, 2000), kNoOrder},
        {"cancel of an unknown order", {}, cancel_order(99, A, kNsc, kDia, 1500, 0), kNoOrder},
        {"cancel twice",
         {cancel_order(kOrder, A, kNsc, kDia, 1500, 2000)},
         cancel_order(kOrder, A, kNsc, kDia, 1500, 0),
         kNoOrder},
        {"cancel of an emptied escrow with amounts 0",
         {fill(kOrder, B, A, kNsc, kDia, 1500, 2000, 3000)},
         cancel_order(kOrder, A, kNsc, kDia, 1500, 0),
         kOk},
        {"cancel that does not net to zero",
         {},
         with(cancel_order(kOrder, A, kNsc, kDia, 1500, 2000), [](auto& e) { e.deltas[1].amt = 1000; }),
         kShape},
        {"cancel paying out of a player",
         {},
         with(cancel_order(kOrder, A, kNsc, kDia, 1500, 2000), [](auto& e) { e.deltas[0].cls = 1; }),
         kShape},

        // Fill.
        {"fill of part of an order", {}, fill(kOrder, B, A, kNsc, kDia, 1500, 1000, 1500), kOk},
        {"fill of more than the escrow", {}, fill(kOrder, B, A, kNsc, kDia, 1500, 3000, 4500), kRange},
        {"fill after cancel",
         {cancel_order(kOrder, A, kNsc, kDia, 1500, 2000)},
         fill(kOrder, B, A, kNsc, kDia, 1500, 1000, 1500),
         kNoOrder},
        {"fill paying one milli short", {}, fill(kOrder, B, A, kNsc, kDia, 1500, 1000, 1499), kPrice},
        {"fill paying the wrong maker", {}, fill(kOrder, B, B, kNsc, kDia, 1500, 1000, 1500), kNoOrder},
        {"fill of nothing", {}, fill(kOrder, B, A, kNsc, kDia, 1500, 0, 0), kShape},
        {"fill where taker pays from another account",
         {},
         with(fill(kOrder, B, A, kNsc, kDia, 1500, 1000, 1500), [](auto& e) { e.deltas[2].owner = A; }),
         kShape},
        {"fill with a taker that cannot pay",
         {post_order(8, A, kDia, kNsc, 1000, 1000)},
         with(fill(8, B, A, kDia, kNsc, 1000, 1000, 1000),
              [](auto& e) { e.deltas[1].owner = e.deltas[2].owner = 77; }),
         kRange},
        // q x price = 2^64 + 1000: a 64-bit product would wrap to 1000 = p x 1000 and pass.
        {"fill whose price product passes 64 bits",
         {post_order(8, B, kDia, kNsc, 10000, 9223372036854776308u)},
         fill(8, A, B, kDia, kNsc, 9223372036854776308u, 2, 1),
         kPrice},
        {"fill with four deltas missing one",
         {},
         with(fill(kOrder, B, A, kNsc, kDia, 1500, 1000, 1500), [](auto& e) { e.deltas.pop_back(); }),
         kShape},

        // Attest.
        {"attest", {}, attest(0xab), kOk},
        {"attest with a delta",
         {},
         with(attest(1), [](auto& e) { e.deltas.push_back(delta(1, A, kDia, 0)); }),
         kShape},
        {"attest without a fact", {}, entry(EntryKind::Attest, {}), kShape},
        {"attest with order data", {}, with(attest(1), [](auto& e) { e.order_id = 1; }), kShape},

        // K mint and burn.
        {"k mint", {}, k_mint(B, 3000), kOk},
        {"k mint of 0", {}, k_mint(B, 0), kShape},
        {"k mint of more stars than held", {}, k_mint(B, 10001), kRange},
        {"k mint into another player",
         {},
         with(k_mint(B, 1000), [](auto& e) { e.deltas[2].owner = A; }),
         kShape},
        {"k mint into the fee treasury",
         {},
         with(k_mint(B, 1000), [](auto& e) { e.deltas[1].owner = 1; }),
         kShape},
        {"k mint with uneven legs",
         {},
         with(k_mint(B, 1000), [](auto& e) { e.deltas[1].amt = 999; }),
         kShape},
        {"k burn", {}, k_burn(A, 1500), kOk},
        {"k burn of more than the supply", {}, k_burn(A, 2001), kRange},
        {"k burn of 0", {}, k_burn(A, 0), kShape},
    };
    return all;
}

// Each row gets a fresh world, so rows cannot affect one another. Setup entries use ASSERT, so a
// broken setup stops the row before its verdict is checked.
TEST(LedgerApply, EveryKindFollowsItsRuleAndRefusalsChangeNothing) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Ledger l = world();
        for (const LedgerEntry& e : c.before) ASSERT_EQ(apply_next(l, e), kOk);
        // Snapshot taken after setup, so a refusal is compared with the state the entry actually
        // met.
        const Ledger before = l;
        // Unary plus promotes the uint8_t codes to int, so gtest prints a mismatch as numbers
        // rather than characters.
        EXPECT_EQ(+apply_next(l, c.entry), +c.want);
        if (c.want == kOk) {
            // An accepted entry advances seq by exactly one; its balance effects are traced in the
            // tests below.
            EXPECT_EQ(l.seq, before.seq + 1);
        } else {
            // A refusal leaves everything unchanged, seq included.
            EXPECT_TRUE(same_ledger(l, before));
        }
    }
}

// Sets seq by hand and calls ledger_apply itself, so the entry's own number is what gets checked.
TEST(LedgerApply, FreshLedgerAcceptsOnlySeqOneAndNeverTheSameSeqTwice) {
    Ledger l;
    LedgerEntry e = deposit(A, kDia, 1000);
    // A fresh ledger wants seq 1, so both 0 and 2 are refused.
    for (std::uint64_t seq : {0u, 2u}) {
        e.seq = seq;
        EXPECT_EQ(ledger_apply(l, e), kSeq);
    }
    e.seq = 1;
    EXPECT_EQ(ledger_apply(l, e), kOk);
    // The same entry still carries seq 1 while the ledger now expects 2, so it is refused as a
    // replay.
    EXPECT_EQ(ledger_apply(l, e), kSeq);
    // The seq check comes before every other check.
    LedgerEntry retired = entry(EntryKind::MintShares, {delta(1, A, kDia, k2p64)});
    // This entry would also fail the kind and range checks, and seq 5 is wrong for a ledger at 1.
    // Getting kSeq shows that the number is tested first.
    retired.seq = 5;
    EXPECT_EQ(ledger_apply(l, retired), kSeq);
}

// A deposit credits both the player key (class 1) and the vault key (class 5, owner 0).
// dia_vault_milli follows only dia, so 2000 scrap leaves it at 0.
TEST(LedgerApply, DepositCreditsPlayerAndVaultAndCountsOnlyStarsInTheDiaVault) {
    Ledger l;
    ASSERT_EQ(apply_next(l, deposit(A, kNsc, 2000)), kOk);
    EXPECT_EQ(balance_of(l, 1, A, kNsc), 2000u);
    EXPECT_EQ(balance_of(l, 5, 0, kNsc), 2000u);
    EXPECT_EQ(l.dia_vault_milli, 0u);
    ASSERT_EQ(apply_next(l, deposit(A, kDia, 7000)), kOk);
    ASSERT_EQ(apply_next(l, redeem(A, kDia, 3000)), kOk);
    // 7000 deposited minus 3000 redeemed leaves 4000 in the counter, in the vault key and in the
    // player's balance alike.
    EXPECT_EQ(l.dia_vault_milli, 4000u);
    EXPECT_EQ(balance_of(l, 5, 0, kDia), 4000u);
    EXPECT_EQ(balance_of(l, 1, A, kDia), 4000u);
}

TEST(LedgerApply, OrderLifecycleMovesEscrowAndClosesOnlyOnCancel) {
    Ledger l = world();
    EXPECT_EQ(l.order_book.at(kOrder), (Order{A, kNsc, kDia, 1500, true}));
    EXPECT_EQ(balance_of(l, 2, kOrder, kNsc), 2000u);

    // A full fill of 2000 scrap at 1500 milli per unit costs 2000 × 1500 / 1000 = 3000 dia.
    ASSERT_EQ(apply_next(l, fill(kOrder, B, A, kNsc, kDia, 1500, 2000, 3000)), kOk);
    EXPECT_EQ(balance_of(l, 2, kOrder, kNsc), 0u);
    EXPECT_TRUE(l.order_book.at(kOrder).open);  // a fill never closes the order
    // B ends with 3000 + 2000 = 5000 scrap and 10000 - 3000 = 7000 dia, while A gains the 3000
    // paid.
    EXPECT_EQ(balance_of(l, 1, B, kNsc), 5000u);
    EXPECT_EQ(balance_of(l, 1, B, kDia), 7000u);
    EXPECT_EQ(balance_of(l, 1, A, kDia), 10000u + 3000u);

    // The escrow is already empty, so the cancel returns amounts of 0.
    ASSERT_EQ(apply_next(l, cancel_order(kOrder, A, kNsc, kDia, 1500, 0)), kOk);
    // at() still finds the order after the cancel, so closing marks the order closed rather than
    // removing it.
    EXPECT_FALSE(l.order_book.at(kOrder).open);
    EXPECT_TRUE(l.balances.contains(BalanceKey{2, kOrder, kNsc}));  // keys at 0 stay
}

// The world minted 2000 K for A, which moved 2000 of A's stars into the treasury key (4, 0).
TEST(LedgerApply, KMintAndBurnMoveStarsThroughTheTreasuryAndTrackSupply) {
    Ledger l = world();
    EXPECT_EQ(l.kc_supply_milli, 2000u);
    EXPECT_EQ(balance_of(l, 4, 0, kDia), 2000u);
    // Burning 500 lowers the supply, the treasury stars and A's K by the same 500, from 2000 to
    // 1500.
    ASSERT_EQ(apply_next(l, k_burn(A, 500)), kOk);
    EXPECT_EQ(l.kc_supply_milli, 1500u);
    EXPECT_EQ(balance_of(l, 4, 0, kDia), 1500u);
    EXPECT_EQ(balance_of(l, 1, A, kK), 1500u);
}

// attest(n) carries a hash whose bytes all equal n, as the expected values built with fill show.
// Each attest folds its hash into the current root, so the second expectation nests the first fold
// inside the second.
TEST(LedgerApply, AttestFoldsTheFactHashIntoTheRoot) {
    Ledger l;
    ASSERT_EQ(apply_next(l, attest(1)), kOk);
    Hash32 one;
    one.fill(1);
    EXPECT_EQ(l.facts_root, fold_fact_root(Hash32{}, one));
    ASSERT_EQ(apply_next(l, attest(2)), kOk);
    Hash32 two;
    two.fill(2);
    EXPECT_EQ(l.facts_root, fold_fact_root(fold_fact_root(Hash32{}, one), two));
}

}  // namespace
}  // namespace harlune
