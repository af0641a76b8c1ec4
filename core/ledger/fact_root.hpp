#pragma once
// The running root over all attested facts, kept in Ledger::facts_root: each applied attest entry folds its
// fact hash in, in journal order, starting from 32 zero bytes. Pure.

#include "core/util/sha256.hpp"

namespace harlune {

// SHA-256 of the 64 bytes `root` then `fact_hash`, with no domain text.
Hash32 fold_fact_root(const Hash32& root, const Hash32& fact_hash);

}  // namespace harlune
