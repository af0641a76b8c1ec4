/*
 * Checks the lookups that turn stored numbers into names: entry kinds, balance classes, and every
 * reject code with its name and display text.
 */
#include <gtest/gtest.h>

#include "core/ledger/entry_kind.hpp"
#include "core/ledger/reject_reason.hpp"

namespace harlune {
namespace {

TEST(EntryKindName, NamesKindsOneToElevenAndUnknownOtherwise) {
    const char* names[] = {"unknown", "deposit",     "redeem",      "transfer", "post_order", "cancel_order",
                           "fill",    "mint_shares", "burn_shares", "attest",   "k_mint",     "k_burn"};
    // Index 0 holds unknown, so each array position lines up with its kind number.
    for (int k = 0; k < 12; ++k) EXPECT_EQ(entry_kind_name(static_cast<std::uint8_t>(k)), names[k]);
    // Numbers past 11, up to the byte maximum, fall back to unknown.
    EXPECT_EQ(entry_kind_name(12), "unknown");
    EXPECT_EQ(entry_kind_name(255), "unknown");
}

TEST(BalanceClassName, NamesTheFourClassesInUse) {
    EXPECT_EQ(balance_class_name(1), "player");
    EXPECT_EQ(balance_class_name(2), "escrow");
    // Class 3 lies between escrow and treasury but has no name.
    EXPECT_EQ(balance_class_name(3), "unknown");
    EXPECT_EQ(balance_class_name(4), "treasury");
    EXPECT_EQ(balance_class_name(5), "vault");
}

TEST(RejectReasonText, EveryCodeHasItsNameAndDisplayText) {
    struct Row {
        RejectReason code;
        const char* name;
        const char* text;
    };
    const Row rows[] = {
        {RejectReason::Seq, "Seq", "bad sequence number"},
        {RejectReason::Kind, "Kind", "unknown or retired entry kind"},
        {RejectReason::Shape, "Shape", "malformed entry"},
        {RejectReason::Range, "Range", "balance out of range (overdraft or overflow)"},
        {RejectReason::WholeItems, "WholeItems", "deposits and redeems are whole items only"},
        {RejectReason::OrderExists, "OrderExists", "order id already used"},
        {RejectReason::NoOrder, "NoOrder", "no such open order with these terms"},
        {RejectReason::PriceExact, "PriceExact", "price exactness: pay x 1000 != qty x price"},
        {RejectReason::EscrowLeft, "EscrowLeft", "cancel must return everything left in escrow"},
    };
    for (const Row& r : rows) {
        // code() turns each enum value into the byte that the lookups take.
        EXPECT_EQ(reject_name(code(r.code)), r.name);
        EXPECT_EQ(reject_text(code(r.code)), r.text);
    }
}

}  // namespace
}  // namespace harlune
