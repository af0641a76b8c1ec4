/*
 * Runs 8000 random entries through apply_next, starting from an empty ledger, and checks the
 * ledger invariants after every step. RandomEntries draws each entry from the current state,
 * reading the order book, escrow balances and the next order id. Fills and cancels therefore name
 * real orders, while many draws still break a rule. An accepted entry must advance seq by one, and
 * a refused entry must leave the ledger as it was. The final counts require every live kind to
 * have applied.
 */
#include <gtest/gtest.h>

#include <array>
#include <random>

#include "core/ledger/invariants.hpp"
#include "core/ledger/ledger_apply.hpp"
#include "core/ledger/reject_reason.hpp"
#include "unit/support/ledger_builders.hpp"

namespace harlune {
namespace {

using namespace harlune::test;

// Random entries drawn near the ledger's state, so that most apply and some do not. After
// every step the books balance, and a refused entry leaves no trace.
class RandomEntries {
  public:
    explicit RandomEntries(std::uint32_t seed) : rng_(seed) {}

    // Players are owners 1 to 4 and amounts are small multiples of whole units, so balances often
    // cover an entry and overdrafts still occur.
    LedgerEntry next(const Ledger& l) {
        const u128 a = player(), b = player();
        switch (pick(10)) {
            case 0:
                // pick(6) includes 0, so some deposits and redeems are of nothing.
                return deposit(a, item(), 1000 * pick(6));
            case 1:
                return redeem(a, item(), 1000 * pick(6));
            case 2:
                // One transfer in four goes into class 4, the treasury class.
                return transfer(a, b, asset(), 250 * pick(12), pick(4) == 0 ? 4 : 1);
            case 3: {
                std::string give = asset(), want = asset();
                // Half the ids repeat the largest id already used, which must be refused as
                // existing. Give and want may match and the price may be 0, and both make the
                // entry malformed.
                return post_order(next_order_id(l) - pick(2), a, give, want, 1000 * pick(4),
                                  500 * static_cast<std::uint64_t>(pick(4)));
            }
            // Two of the ten draws act on a randomly chosen order; with an empty book they draw a
            // K mint instead.
            case 4:
            case 5: {
                if (l.order_book.empty()) return k_mint(a, 1000);
                auto it = l.order_book.begin();
                std::advance(it, pick(static_cast<int>(l.order_book.size())));
                const Order& o = it->second;
                const i128 escrow = balance_of(l, 2, it->first, o.give);
                if (pick(3) == 0) {
                    // A cancel returns either the full escrow or 1000 less, and the second leaves
                    // escrow behind.
                    return cancel_order(it->first, o.owner, o.give, o.want, o.price, escrow - pick(2) * 1000);
                }
                const i128 q = 1000 * pick(3);
                // q is a multiple of 1000, so q × price / 1000 is exact and the fill meets the
                // price rule, unless the extra unit is added one time in eight.
                const i128 p = q * static_cast<i128>(o.price) / 1000 + (pick(8) == 0 ? 1 : 0);
                return fill(it->first, a, o.owner, o.give, o.want, o.price, q, p);
            }
            case 6:
                return attest(static_cast<std::uint8_t>(pick(256)));
            case 7:
                return k_mint(a, 500 * pick(5));
            case 8:
                return k_burn(a, 500 * pick(5));
            default:
                return transfer(a, a, asset(), 1000 * pick(5));
        }
    }

  private:
    // Uniform over 0 to n - 1 inclusive.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    u128 player() { return 1 + static_cast<u128>(pick(4)); }
    const std::string& item() {
        static const std::string kItems[] = {kDia, kNsc, "minecraft:dirt", kK};
        // Index 3, kK, can come up only when the inner draw is 0, one time in five; the deposit
        // rule refuses K.
        return kItems[pick(pick(5) == 0 ? 4 : 3)];
    }
    const std::string& asset() {
        static const std::string kAssets[] = {kDia, kNsc, "minecraft:dirt", kK};
        return kAssets[pick(4)];
    }

    std::mt19937 rng_;
};

TEST(LedgerProperty, InvariantsHoldAndRefusalsLeaveNoTraceOverRandomEntries) {
    // The fixed seed makes every run draw the same 8000 entries.
    RandomEntries gen(20240611);
    Ledger l;
    int applied = 0;
    std::array<int, 12> applied_by_kind{};
    for (int step = 0; step < 8000; ++step) {
        const Ledger before = l;
        const LedgerEntry e = gen.next(l);
        const std::uint8_t r = apply_next(l, e);
        if (r == kApplied) {
            ++applied;
            // e.kind is the raw kind byte, which indexes the 12 counters for kinds 0 to 11.
            ++applied_by_kind[e.kind];
            ASSERT_EQ(l.seq, before.seq + 1);
        } else {
            ASSERT_TRUE(same_ledger(l, before)) << "step " << step << " code " << +r;
        }
        ASSERT_TRUE(check_invariants(l)) << "step " << step;
    }
    // The draw must exercise every kind, not just bounce off the checks.
    EXPECT_GT(applied, 2000);
    // Kinds 7 and 8 are retired and 0 is unknown, so only the other nine must each have applied at
    // least once.
    for (int kind : {1, 2, 3, 4, 5, 6, 9, 10, 11}) EXPECT_GT(applied_by_kind[kind], 0) << "kind " << kind;
    EXPECT_GT(l.order_book.size(), 10u);
    EXPECT_GT(l.kc_supply_milli, 0u);
}

}  // namespace
}  // namespace harlune
