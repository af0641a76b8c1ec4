#pragma once
// The books' consistency check, apart from ledger_apply: the rules are meant to keep these true after every
// entry, and the health report checks that they did.

#include "core/ledger/ledger.hpp"

namespace harlune {

// True when the ledger's books balance:
//  1. every vault (class 5) balance equals the sum of that asset over all other classes;
//  2. the "harlune:k" balances outside the vault sum to kc_supply_milli;
//  3. treasury (4, 0) holds at least kc_supply_milli nether stars;
//  4. the vault's nether stars equal dia_vault_milli.
// Reads only; sums are exact (128-bit), never wrapping. Caller holds the engine lock.
bool check_invariants(const Ledger& ledger);

}  // namespace harlune
