#pragma once
// The ledger's rules: the one place that decides whether an entry may apply and what it changes. The same
// code runs for live entries and at replay, so a ledger rebuilt from the journal equals the one that wrote
// it.

#include <cstdint>

#include "core/ledger/ledger.hpp"
#include "core/ledger/ledger_entry.hpp"

namespace harlune {

// Checks `entry` against the ledger and the rule of its kind and applies it whole, or not at
// all. Returns kApplied (255) when applied, else a RejectReason code; after a refusal the
// ledger is exactly as before. Pure: no I/O, no logging, no exceptions beyond allocation
// failure. Caller holds the engine write lock.
std::uint8_t ledger_apply(Ledger& ledger, const LedgerEntry& entry);

// Starts loading the balances `entry` names into the cache and returns at once; changes
// nothing. Replay calls it before it hashes an entry, so that the cache misses of the
// ledger_apply that follows overlap the hash. Caller holds the engine lock.
void ledger_prefetch(const Ledger& ledger, const LedgerEntry& entry);

}  // namespace harlune
