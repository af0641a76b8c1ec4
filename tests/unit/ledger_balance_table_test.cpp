/*
 * Checks the balance table directly: keys survive growth and overwrites, absent keys read as zero,
 * sorted output comes out strictly ordered, and equality compares contents, including keys held at
 * zero.
 */
#include <gtest/gtest.h>

#include "core/ledger/ledger.hpp"

namespace harlune {
namespace {

TEST(BalanceTable, KeepsEveryKeyThroughGrowthAndListsThemInKeyOrder) {
    BalanceTable t;
    const u128 high = static_cast<u128>(1) << 100;
    for (std::uint64_t i = 0; i < 5000; ++i) {
        // Each i gives a new owner, so there are 5000 distinct keys. The class alternates between
        // 1 and 2, and the asset is b when i is a multiple of 3.
        t.set(BalanceKey{static_cast<std::uint8_t>(1 + i % 2), high + i, i % 3 == 0 ? "b" : "a"}, i);
    }
    t.set(BalanceKey{1, high + 2, "a"}, 77);  // overwrite, not a new key
    EXPECT_EQ(t.size(), 5000u);
    EXPECT_EQ(t.get(1, high + 2, "a"), 77u);
    // 4999 is odd and leaves remainder 1 when divided by 3, so it was stored under class 2 with
    // asset a.
    EXPECT_EQ(t.get(2, high + 4999, "a"), 4999u);
    EXPECT_EQ(t.get(2, high + 4999, "b"), 0u);
    EXPECT_EQ(t.get(1, high + 2, "never"), 0u);

    const auto sorted = t.sorted();
    ASSERT_EQ(sorted.size(), 5000u);
    // Strictly increasing pairs also show that no key appears twice.
    for (std::size_t i = 1; i < sorted.size(); ++i)
        EXPECT_TRUE(BalanceKeyLess{}(sorted[i - 1].first, sorted[i].first));
}

TEST(BalanceTable, EqualityIgnoresInsertionOrderButNotValuesOrKeysAtZero) {
    BalanceTable a, b;
    a.set(BalanceKey{1, 1, "x"}, 5);
    a.set(BalanceKey{1, 2, "y"}, 0);
    b.set(BalanceKey{1, 2, "y"}, 0);
    b.set(BalanceKey{1, 1, "x"}, 5);
    EXPECT_TRUE(a == b);
    b.set(BalanceKey{1, 1, "x"}, 6);
    EXPECT_FALSE(a == b);
    BalanceTable c;
    c.set(BalanceKey{1, 1, "x"}, 5);
    EXPECT_FALSE(a == c);  // a holds a key at 0 that c lacks
}

}  // namespace
}  // namespace harlune
