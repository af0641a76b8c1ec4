#include <gtest/gtest.h>

#include "core/ledger/ledger_apply.hpp"
#include "core/ledger/reject_reason.hpp"
#include "unit/support/ledger_builders.hpp"

namespace harlune {
namespace {

using namespace harlune::test;

// An entry that names one key twice is applied step by step: the debit is staged first and
// may not overdraw, even though the credit that follows would restore the balance.
TEST(LedgerStaging, KeyNamedTwiceIsAppliedStepByStep) {
    struct Row {
        i128 amount;
        std::uint8_t want;
    };
    for (Row row : {Row{5000, kApplied}, Row{5001, code(RejectReason::Range)}}) {
        Ledger l;
        ASSERT_EQ(apply_next(l, deposit(1, kDia, 5000)), kApplied);
        const Ledger before = l;
        EXPECT_EQ(apply_next(l, transfer(1, 1, kDia, row.amount)), row.want);
        EXPECT_EQ(balance_of(l, 1, 1, kDia), 5000u);
        if (row.want != kApplied) {
            EXPECT_TRUE(same_ledger(l, before));
        }
    }
}

// The vault credit of a deposit and the debits of a fill are staged on top of one another;
// a later staging failure drops everything staged before it, new keys included.
TEST(LedgerStaging, LateStagingFailureDropsEarlierStagedKeys) {
    Ledger l;
    ASSERT_EQ(apply_next(l, deposit(1, kNsc, 2000)), kApplied);
    ASSERT_EQ(apply_next(l, post_order(3, 1, kNsc, kDia, 2000, 1000)), kApplied);
    const Ledger before = l;
    // Taker 9 is credited the scrap (new key) before its dia debit fails.
    EXPECT_EQ(apply_next(l, fill(3, 9, 1, kNsc, kDia, 1000, 1000, 1000)), code(RejectReason::Range));
    EXPECT_TRUE(same_ledger(l, before));
    EXPECT_FALSE(l.balances.contains(BalanceKey{1, 9, kNsc}));
}

}  // namespace
}  // namespace harlune
