#pragma once
// The ledger's rules: the one place that decides whether an entry may apply and what it changes. The same
// code runs for live entries and at replay, so a ledger rebuilt from the journal equals the one that wrote
// it.

#include <cstdint>
#include <vector>

#include "core/ledger/ledger.hpp"
#include "core/ledger/ledger_entry.hpp"

namespace harlune {

// What applied entries changed, so that they can be taken back, newest first: the request handler
// applies a request's entries (and a batch of requests) before they are on disk, and takes them back
// when one is refused or the journal write fails. Interned asset texts stay interned.
struct LedgerUndo {
    struct Balance {
        std::uint8_t cls;
        u128 owner;
        BalanceTable::AssetId asset;
        std::uint64_t before;
        bool inserted;  // the key was new: taking back removes it
    };
    struct Counters {
        std::uint64_t dia_vault_milli;
        std::uint64_t kc_supply_milli;
        std::uint64_t seq;
        Hash32 facts_root;
        u128 order_id;
        enum class OrderChange : std::uint8_t { None, Insert, Close } order;
    };
    std::vector<Balance> balances;
    std::vector<Counters> entries;  // one per applied entry, in order

    // A point to take back to: everything recorded after it.
    struct Mark {
        std::size_t balances = 0;
        std::size_t entries = 0;
    };
    Mark mark() const { return {balances.size(), entries.size()}; }
    void clear() {
        balances.clear();
        entries.clear();
    }
};

// Checks `entry` against the ledger and the rule of its kind and applies it whole, or not at
// all. Returns kApplied (255) when applied, else a RejectReason code; after a refusal the
// ledger is exactly as before. When `undo` is given, an applied entry's changes are recorded
// there. Pure: no I/O, no logging, no exceptions beyond allocation failure. Caller holds the
// engine write lock.
std::uint8_t ledger_apply(Ledger& ledger, const LedgerEntry& entry, LedgerUndo* undo = nullptr);

// Takes back every entry recorded in `undo` after `to`, newest first, and forgets them; the
// ledger is then exactly as it was at `to` (same keys, balances, orders, counters and seq).
void ledger_undo(Ledger& ledger, LedgerUndo& undo, LedgerUndo::Mark to = {});

// Starts loading the balances `entry` names into the cache and returns at once; changes
// nothing. Replay calls it before it hashes an entry, so that the cache misses of the
// ledger_apply that follows overlap the hash. Caller holds the engine lock.
void ledger_prefetch(const Ledger& ledger, const LedgerEntry& entry);

}  // namespace harlune
