#pragma once
// The entry as the ledger and the chain see it: a journal record with its texts parsed. Kept apart from the
// record (core/records/entry.hpp) so that the ledger depends on no JSON. Plain values.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/util/int128.hpp"
#include "core/util/sha256.hpp"

namespace harlune {

// One balance change of a validated entry.
struct LedgerDelta {
    std::uint8_t cls = 0;
    u128 owner = 0;
    std::string asset;
    i128 amt = 0;  // milli; the ledger refuses magnitudes of 2^64 or more
};

// The validated in-memory form of a journal entry: numbers parsed, the fact reduced to its
// hash, meta dropped. The ledger applies only this form; convert_entry builds it from an Entry.
struct LedgerEntry {
    std::uint8_t kind = 0;
    std::uint64_t seq = 0;
    std::vector<LedgerDelta> deltas;
    std::optional<u128> order_id;
    std::optional<std::uint64_t> price;
    std::optional<std::string> give;
    std::optional<std::string> want;
    std::optional<Hash32> fact_hash;
};

}  // namespace harlune
