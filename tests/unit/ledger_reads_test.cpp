/*
 * Covers the ledger's read helpers and its invariant checker. The reads are checked on an empty
 * ledger, after deposits and a K mint, for next_order_id after a cancel, and for key ordering on
 * chosen pairs. The invariant test then corrupts copies of a valid ledger one way at a time,
 * writing to the table or counters directly, and expects each copy to fail the check.
 */
#include <gtest/gtest.h>

#include "core/ledger/invariants.hpp"
#include "core/ledger/ledger_apply.hpp"
#include "core/ledger/reject_reason.hpp"
#include "unit/support/ledger_builders.hpp"

namespace harlune {
namespace {

using namespace harlune::test;

TEST(LedgerReads, AbsentKeyReadsAsZero) {
    Ledger l;
    EXPECT_EQ(balance_of(l, 1, 42, kDia), 0u);
    EXPECT_EQ(player_balances(l, 1, 42), std::make_tuple(0u, 0u, 0u));
    EXPECT_EQ(vault_summary(l), std::make_tuple(0u, 0u, 0u));
}

TEST(LedgerReads, PlayerBalancesAndVaultSummaryListStarScrapAndK) {
    Ledger l;
    ASSERT_EQ(apply_next(l, deposit(4, kDia, 9000)), kApplied);
    ASSERT_EQ(apply_next(l, deposit(4, kNsc, 3000)), kApplied);
    ASSERT_EQ(apply_next(l, k_mint(4, 2500)), kApplied);
    // Player 4 keeps 9000 - 2500 = 6500 stars after minting 2500 K. The vault summary still shows
    // all 9000 stars, 3000 scrap and the 2500 K supply.
    EXPECT_EQ(player_balances(l, 1, 4), std::make_tuple(6500u, 3000u, 2500u));
    EXPECT_EQ(vault_summary(l), std::make_tuple(9000u, 3000u, 2500u));
}

TEST(LedgerReads, NextOrderIdFollowsTheLargestIdEvenWhenCancelled) {
    Ledger l;
    EXPECT_EQ(next_order_id(l), 1u);
    ASSERT_EQ(apply_next(l, deposit(1, kNsc, 5000)), kApplied);
    ASSERT_EQ(apply_next(l, post_order(3, 1, kNsc, kDia, 1000, 1000)), kApplied);
    ASSERT_EQ(apply_next(l, post_order(7, 1, kNsc, kDia, 1000, 1000)), kApplied);
    ASSERT_EQ(apply_next(l, cancel_order(7, 1, kNsc, kDia, 1000, 1000)), kApplied);
    // Order 7 is closed but still counts, so the next id is 8.
    EXPECT_EQ(next_order_id(l), 8u);
}

TEST(LedgerReads, BalanceKeysOrderByClassThenUnsignedOwnerThenAssetBytes) {
    BalanceKeyLess less;
    // 2^127 has its top bit set; comparing owners as unsigned keeps it above 5.
    const u128 big = static_cast<u128>(1) << 127;
    EXPECT_TRUE(less(BalanceKey{1, big, "a"}, BalanceKey{2, 0, "a"}));
    EXPECT_TRUE(less(BalanceKey{1, 5, "z"}, BalanceKey{1, big, "a"}));
    // A prefix sorts before its longer extension.
    EXPECT_TRUE(less(BalanceKey{1, 5, "minecraft:"}, BalanceKey{1, 5, "minecraft:dirt"}));
    EXPECT_TRUE(less(BalanceKey{1, 5, "Z"}, BalanceKey{1, 5, "a"}));
    EXPECT_TRUE(less(BalanceKey{1, 5, "z"}, BalanceKey{1, 5, "\xc3\xa9"}));  // bytes compare unsigned
}

// Writes straight into the balance table, outside every apply rule, so a tamper can put the books
// out of step. The delta is cast to uint64_t before the addition.
void adjust(Ledger& x, const BalanceKey& key, std::int64_t delta) {
    x.balances.set(key, balance_of(x, key.cls, key.owner, key.asset) + static_cast<std::uint64_t>(delta));
}

TEST(LedgerInvariants, HoldForAFreshLedgerAndFailWhenBooksDisagree) {
    Ledger l;
    EXPECT_TRUE(check_invariants(l));
    ASSERT_EQ(apply_next(l, deposit(1, kDia, 5000)), kApplied);
    ASSERT_EQ(apply_next(l, k_mint(1, 2000)), kApplied);
    // Player 1 now holds 5000 - 2000 - 1000 = 2000 stars. The treasury holds 3000 against a K
    // supply of 2000, and the invariants accept this.
    ASSERT_EQ(apply_next(l, transfer(1, 0, kDia, 1000, 4)), kApplied);  // extra stars in (4, 0)
    EXPECT_TRUE(check_invariants(l));

    struct Tamper {
        const char* name;
        void (*change)(Ledger&);
    };
    const Tamper tampers[] = {
        {"vault out of step with players",
         [](Ledger& x) {
             adjust(x, BalanceKey{5, 0, kDia}, 1000);
         }},
        {"player balance out of step with vault",
         [](Ledger& x) {
             adjust(x, BalanceKey{1, 1, kDia}, -1);
         }},
        {"K supply counter off", [](Ledger& x) { x.kc_supply_milli += 1; }},
        {"treasury below supply",
         [](Ledger& x) {
             // The treasury drops from 3000 to 1000 and the player gains those 2000, so star
             // totals still match the vault while the treasury falls below the 2000 supply.
             x.balances.set(BalanceKey{4, 0, kDia}, 1000);
             adjust(x, BalanceKey{1, 1, kDia}, 2000);
         }},
        {"vault of an asset nobody holds",
         [](Ledger& x) {
             x.balances.set(BalanceKey{5, 0, "minecraft:dirt"}, 1);
         }},
        {"dia vault counter off", [](Ledger& x) { x.dia_vault_milli -= 1000; }},
    };
    for (const Tamper& t : tampers) {
        SCOPED_TRACE(t.name);
        // Each tamper works on its own copy of the valid ledger.
        Ledger copy = l;
        t.change(copy);
        EXPECT_FALSE(check_invariants(copy));
    }
}

}  // namespace
}  // namespace harlune
