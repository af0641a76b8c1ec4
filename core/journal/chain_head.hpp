#pragma once
// One link of the journal's hash chain. Every stored line carries the head after it in meta "h", so the
// open checks each line as it reads it, and a mirror each line a peer sends. Pure.

#include <cstddef>
#include <string_view>

#include "core/ledger/ledger_entry.hpp"
#include "core/util/sha256.hpp"

namespace harlune {

// The chain head after `entry`: SHA-256 of "harlune/head/v1", the 32 bytes of `prev`, then
// entry_bytes(entry). The chain starts from 32 zero bytes.
Hash32 chain_head(const Hash32& prev, const LedgerEntry& entry);

// What the head's hash takes before the entry's bytes: the domain text, then `prev`. A caller
// that keeps kHeadPrefixSize bytes free before an entry's bytes writes them there with
// put_head_prefix and hashes the whole run with chain_head_of_message, copying nothing.
inline constexpr std::size_t kHeadPrefixSize = 15 + 32;
void put_head_prefix(char* at, const Hash32& prev);
// The head from the prefix followed by the entry's bytes.
Hash32 chain_head_of_message(std::string_view prefix_and_entry_bytes);

}  // namespace harlune
