#pragma once
// One link of the journal's hash chain. Every stored line carries the head after it in meta "h", so the
// open checks each line as it reads it, and a mirror each line a peer sends. Pure.

#include "core/ledger/ledger_entry.hpp"
#include "core/util/sha256.hpp"

namespace harlune {

// The chain head after `entry`: SHA-256 of "harlune/head/v1", the 32 bytes of `prev`, then
// entry_bytes(entry). The chain starts from 32 zero bytes.
Hash32 chain_head(const Hash32& prev, const LedgerEntry& entry);

}  // namespace harlune
