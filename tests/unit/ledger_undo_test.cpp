/*
 * Checks that undo data recorded while entries are applied can take the ledger back to any chosen
 * mark, and then all the way back to an empty ledger. Each round builds a random list of entries.
 * It applies the entries before a random cut to a reference ledger, and every entry to a second
 * ledger that records undo data. It then undoes to the mark taken at the cut and compares the two,
 * and finally undoes everything.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/ledger/ledger_apply.hpp"
#include "unit/support/ledger_builders.hpp"

namespace harlune {
namespace {

using namespace harlune::test;

// Numbers the entry one past the ledger's current seq so it follows the last one applied, and
// passes the undo log so this application can be taken back.
std::uint8_t apply_recorded(Ledger& l, LedgerEntry e, LedgerUndo& undo) {
    e.seq = l.seq + 1;
    return ledger_apply(l, e, &undo);
}

// A random mix of every kind, many new keys among them (so the table grows and keys are removed from the
// middle of probe runs): taking back to any mark gives the ledger that only the entries before it built.
TEST(LedgerUndo, TakingBackToAMarkGivesTheLedgerOfTheEntriesBeforeIt) {
    // A fixed seed makes every run build the same rounds, so a failure reported with its round and
    // cut can be reproduced.
    std::mt19937_64 rng(7);
    for (int round = 0; round < 20; ++round) {
        std::vector<LedgerEntry> entries;
        // Odd accounts get dia and even ones scrap, so the random transfers, redeems and fills
        // below have funds to draw on.
        for (u128 p = 1; p <= 40; ++p) entries.push_back(deposit(p, p % 2 ? kDia : kNsc, 5000));
        entries.push_back(post_order(1, 3, kDia, kNsc, 2000, 1000));
        entries.push_back(k_mint(5, 1000));
        for (int i = 0; i < 200; ++i) {
            // Account numbers up to 300 reach far past the 40 funded ones, so many entries create
            // new balance keys.
            const u128 a = rng() % 300 + 1;
            const u128 b = rng() % 300 + 1;
            switch (rng() % 5) {
                case 0:
                    entries.push_back(
                        deposit(a, rng() % 2 ? kDia : "minecraft:x" + std::to_string(rng() % 9), 1000));
                    break;
                case 1:
                    entries.push_back(transfer(a, b, kDia, 100));
                    break;
                case 2:
                    entries.push_back(redeem(a, kNsc, 100));
                    break;
                case 3:
                    entries.push_back(attest(static_cast<std::uint8_t>(rng())));
                    break;
                default:
                    entries.push_back(fill(1, a, 3, kDia, kNsc, 1000, 100, 100));
                    break;
            }
        }
        entries.push_back(cancel_order(1, 3, kDia, kNsc, 1000, 2000));
        const std::size_t cut = rng() % entries.size();

        Ledger expected;
        Ledger l;
        LedgerUndo undo;
        LedgerUndo::Mark mark;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // The mark is taken before entry `cut` is applied, so undoing to it removes that entry
            // and every later one.
            if (i == cut) mark = undo.mark();
            if (i < cut) apply_next(expected, entries[i]);
            apply_recorded(l, entries[i], undo);
        }
        if (cut == entries.size()) mark = undo.mark();
        ledger_undo(l, undo, mark);
        EXPECT_TRUE(same_ledger(l, expected)) << "round " << round << " cut " << cut;
        // With no mark given, every recorded entry is taken back.
        ledger_undo(l, undo);
        EXPECT_TRUE(same_ledger(l, Ledger{})) << "round " << round;
    }
}

}  // namespace
}  // namespace harlune
