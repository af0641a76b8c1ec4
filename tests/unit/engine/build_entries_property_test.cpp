/*
 * Drives build_entries with 4000 requests from a seeded generator against one running ledger,
 * applies each built entry with apply_entry and requires every one to be applied. Requests reads
 * the current ledger to keep amounts within balances and order ids near the book, so most requests
 * are funded; refusals are counted and skipped. check_invariants runs after each request. At the
 * end the counts must show more than 2000 entries built, some refusals and fees, a book of over 50
 * orders, and each listed kind applied.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/engine/build_entries.hpp"
#include "core/engine/player_id.hpp"
#include "core/journal/apply_entry.hpp"
#include "core/ledger/invariants.hpp"
#include "core/ledger/reject_reason.hpp"
#include "core/records/assets.hpp"

namespace harlune {
namespace {

// Generates requests from a 64-bit Mersenne Twister, so a seed fixes the sequence for a given run
// of ledger states.
class Requests {
  public:
    explicit Requests(std::uint64_t seed) : rng_(seed) {}

    // A request that the ledger can carry out: amounts within what the players hold.
    Intent next(const Ledger& l) {
        // Ten slots: Fill takes two of them, so fills come twice as often as any other kind, and
        // slot 9 is an attestation.
        switch (pick(10)) {
            case 0:
                return {Intent::Deposit{player(), pick(4), pick(4), maybe_item(), pick(4)}};
            case 1: {
                std::string p = player();
                // The dereference relies on player() giving the hex text of an id from 1 to 4.
                u128 id = *parse_player_id(p);
                // Balances are in milli, 1000 per item, so balance/1000 + 1 lets pick return
                // anything from 0 to the whole items held; 2500 milli gives pick(3), which is 0 to
                // 2 items.
                return {Intent::Redeem{p, pick(balance_of(l, 1, id, kDiaAsset) / 1000 + 1),
                                       pick(balance_of(l, 1, id, kNscAsset) / 1000 + 1), std::nullopt, 0}};
            }
            case 2: {
                std::string from = player();
                std::uint8_t code = static_cast<std::uint8_t>(pick(3));
                const std::string asset = code_asset(code);
                u128 id = *parse_player_id(from);
                return {
                    Intent::Pay{from, player(), code, pick(balance_of(l, 1, id, asset) + 1), std::nullopt}};
            }
            case 3: {
                std::string p = player();
                std::uint8_t give = static_cast<std::uint8_t>(pick(3));
                // Adding 1 or 2 modulo 3 never lands back on give; give 2 gives want 0 or 1.
                std::uint8_t want = static_cast<std::uint8_t>((give + 1 + pick(2)) % 3);
                u128 id = *parse_player_id(p);
                std::uint64_t milli = pick(balance_of(l, 1, id, code_asset(give)) + 1);
                return {
                    Intent::Offer{p, give, want, price(), milli, std::nullopt, std::nullopt, std::nullopt}};
            }
            case 4:
            case 5:
                return {Intent::Fill{player(), order_id(l), pick(20000)}};
            case 6: {
                std::uint64_t id = order_id(l);
                auto it = l.order_book.find(id);
                // An id past the book has no owner, so a random player is used instead; a closed
                // order keeps its owner and draws a refusal.
                std::string owner = it == l.order_book.end() ? player() : hex(it->second.owner);
                return {Intent::Cancel{owner, id}};
            }
            case 7: {
                std::string p = player();
                u128 id = *parse_player_id(p);
                std::uint64_t most = balance_of(l, 1, id, kDiaAsset);
                // With no diamonds there is nothing to mint, so a deposit funds later requests
                // instead.
                if (most == 0) return {Intent::Deposit{p, 1 + pick(3), 0, std::nullopt, 0}};
                return {Intent::KMint{p, 1 + pick(most)}};
            }
            case 8: {
                std::string p = player();
                u128 id = *parse_player_id(p);
                // A burn must be covered both by the player's K and by the class-4 diamond pool at
                // owner 0 that mints credit.
                std::uint64_t most = std::min(balance_of(l, 1, id, kKAsset), balance_of(l, 4, 0, kDiaAsset));
                if (most == 0) return {Intent::Deposit{p, 1 + pick(3), 0, std::nullopt, 0}};
                return {Intent::KBurn{p, 1 + pick(most)}};
            }
            default:
                // Values of 0 to 49 bytes stay well inside the fact size limit.
                return {Intent::Attest{"ns", "kind", "subject", std::string(pick(50), 'v'), pick(1000)}};
        }
    }

  private:
    // pick(0) returns 0 rather than taking a remainder by zero.
    std::uint64_t pick(std::uint64_t n) { return n == 0 ? 0 : rng_() % n; }
    std::string player() { return hex(1 + pick(4)); }
    // Lower-case hex without leading zeros; the do-while still gives "0" for id 0.
    static std::string hex(u128 id) {
        static const char* digits = "0123456789abcdef";
        std::string s;
        do {
            s.insert(s.begin(), digits[static_cast<int>(id & 15)]);
            id >>= 4;
        } while (id != 0);
        return s;
    }
    static std::string code_asset(std::uint8_t code) {
        // Codes 0, 1 and 2 select diamond, NSC and K; callers pass only pick(3).
        const std::string_view ids[] = {kDiaAsset, kNscAsset, kKAsset};
        return std::string(ids[code]);
    }
    std::optional<std::string> maybe_item() {
        if (pick(2) == 0) return std::nullopt;
        return std::string("minecraft:gold_ingot");
    }
    std::uint64_t price() {
        const std::uint64_t prices[] = {1, 125, 333, 1000, 1500, 2500, 3000, 999'999};
        return prices[pick(8)];
    }
    // An id of the book, or one past it now and then.
    std::uint64_t order_id(const Ledger& l) { return 1 + pick(l.order_book.size() + 1); }

    std::mt19937_64 rng_;
};

TEST(BuildEntriesProperty, EveryEntryBuiltForAFundedRequestIsApplied) {
    Ledger ledger;
    // A fixed seed makes any failure repeat exactly.
    Requests requests(20261217);
    // A 25 bp rate with a 100 milli floor, so fills of K orders also build fee transfers.
    const Fees fees{25, 100};
    int built = 0;
    int refused = 0;
    int fees_taken = 0;
    std::map<std::uint8_t, int> applied_by_kind;
    for (int i = 0; i < 4000; ++i) {
        Intent intent = requests.next(ledger);
        auto result = build_entries(ledger, intent, fees);
        // A refusal leaves the ledger as it was and is only counted.
        if (std::holds_alternative<Refusal>(result)) {
            ++refused;
            continue;
        }
        const auto& entries = std::get<std::vector<Entry>>(result);
        for (const Entry& e : entries) {
            std::uint8_t code = apply_entry(ledger, e);
            // A zero mint or burn cannot come from these requests (units >= 1); every entry applies.
            ASSERT_EQ(code, kApplied) << "request " << i << " (" << intent.v.index() << "), entry seq "
                                      << e.seq << ": " << reject_text(code);
            ++built;
            ++applied_by_kind[e.kind];
            // A fee transfer shows up as a kind-3 entry whose second delta credits class 4.
            if (e.kind == 3 && e.deltas.size() == 2 && e.deltas[1].cls == 4) ++fees_taken;
        }
        // Invariants are checked once all entries of a request are applied, not between them.
        ASSERT_TRUE(check_invariants(ledger)) << "after request " << i;
    }
    // The mix must have exercised the builder, not only its refusals.
    EXPECT_GT(built, 2000);
    EXPECT_GT(refused, 0);
    EXPECT_GT(fees_taken, 0);
    EXPECT_GT(ledger.order_book.size(), 50u);
    // Each of the nine listed kinds must have been applied at least 11 times.
    for (std::uint8_t kind : {1, 2, 3, 4, 5, 6, 9, 10, 11}) EXPECT_GT(applied_by_kind[kind], 10) << int(kind);
}

}  // namespace
}  // namespace harlune
