/*
 * Tests audit_status, which compares the whole item counts in a vault audit JSON file with held
 * amounts given in milli, so 2500 held reads as 2.5 items. The result is ok only when both held
 * amounts equal the vault's counts exactly. A file that is not an object, or a count that is not a
 * plain non-negative integer within u64, counts as zero.
 */
#include <gtest/gtest.h>

#include "core/health/audit.hpp"
#include "core/json/json_value.hpp"

using harlune::audit_status;
using harlune::parse_json_value;

namespace {

// Calling value() throws on a parse failure, so a mistyped literal fails the test instead of
// feeding audit_status an empty value.
harlune::JsonValue json(const char* text) {
    return parse_json_value(text).value();
}

}  // namespace

TEST(AuditStatus, PartOfAnItemInTheVaultIsNeverOk) {
    // 2500 milli is 2.5 items and the vault holds 2 whole items, so the counts cannot match.
    auto a = audit_status(json(R"({"ts":7,"dia_items":2,"nsc_items":0})"), 2500, 0);
    EXPECT_EQ(a.ts, 7u);
    EXPECT_EQ(a.vault_dia_items, 2u);
    EXPECT_EQ(a.held_dia_items, 2.5);
    EXPECT_FALSE(a.ok);
}

TEST(AuditStatus, EqualWholeCountsAreOk) {
    auto a = audit_status(json(R"({"ts":1,"dia_items":3,"nsc_items":64,"extra":[1]})"), 3000, 64000);
    EXPECT_EQ(a.held_nsc_items, 64.0);
    EXPECT_TRUE(a.ok);
    // This file has no ts. Its 63 vault items fall one short of the 64000 milli held, which is 64
    // items.
    EXPECT_FALSE(audit_status(json(R"({"dia_items":3,"nsc_items":63})"), 3000, 64000).ok);
}

TEST(AuditStatus, NonObjectFileCountsZero) {
    auto empty_vault = audit_status(json("[]"), 0, 0);
    EXPECT_EQ(empty_vault.ts, 0u);
    EXPECT_EQ(empty_vault.vault_dia_items, 0u);
    EXPECT_EQ(empty_vault.vault_nsc_items, 0u);
    EXPECT_TRUE(empty_vault.ok);
    // An empty vault against 1000 milli, which is one held item, is not ok.
    EXPECT_FALSE(audit_status(json("[]"), 1000, 0).ok);
    EXPECT_TRUE(audit_status(json("42"), 0, 0).ok);
}

TEST(AuditStatus, OnlyNonNegativeIntegersCount) {
    // Both 3.0 and 3e0 are refused even though they are integral. The last literal is 2^64, one
    // past u64.
    const char* zero_counts[] = {
        R"({"dia_items":3.0})", R"({"dia_items":-3})",   R"({"dia_items":"3"})",
        R"({"dia_items":3e0})", R"({"dia_items":null})", R"({"dia_items":18446744073709551616})",
    };
    for (const char* text : zero_counts) {
        EXPECT_EQ(audit_status(json(text), 3000, 0).vault_dia_items, 0u) << text;
    }
    // u64 max itself is the largest count accepted.
    EXPECT_EQ(audit_status(json(R"({"dia_items":18446744073709551615})"), 0, 0).vault_dia_items,
              18446744073709551615ull);
}
