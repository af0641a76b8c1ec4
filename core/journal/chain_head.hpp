#pragma once
#include "core/ledger/ledger_entry.hpp"
#include "core/util/sha256.hpp"

namespace harlune {

// The chain head after `entry`: SHA-256 of "harlune/head/v1", the 32 bytes of `prev`, then
// entry_bytes(entry). The chain starts from 32 zero bytes.
Hash32 chain_head(const Hash32& prev, const LedgerEntry& entry);

}  // namespace harlune
