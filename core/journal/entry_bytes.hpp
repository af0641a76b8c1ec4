#pragma once
// The bytes the journal's hash chain is computed over. Every head stored in an existing journal depends on
// them: a change here makes those journals fail to open, which is why each domain text carries a version.

#include <string>

#include "core/journal/text_spares.hpp"
#include "core/ledger/ledger_entry.hpp"

namespace harlune {

// Domain texts of the chain hashes (ASCII, no terminator).
inline constexpr std::string_view kFactDomain = "harlune/fact/v1";
inline constexpr std::string_view kEntryDomain = "harlune/entry/v3";
inline constexpr std::string_view kHeadDomain = "harlune/head/v1";

// The fixed byte encoding of a validated entry that the chain hashes: the entry domain text,
// kind, seq, the delta count modulo 256, each delta (cls, owner, asset length and bytes, amt),
// then order_id, give, want, price and fact_hash each behind a presence byte. Integers are
// big-endian, 128-bit values high half first, amounts in two's complement, lengths 4 bytes.
std::string entry_bytes(const LedgerEntry& entry);

// The same, appended to `out` (lets hot paths reuse one buffer).
void append_entry_bytes(std::string& out, const LedgerEntry& entry);

// The entry back from its bytes, into `out` reusing its storage and `spares`, for passing an
// entry between threads as one flat run of bytes. The bytes keep only the delta count modulo
// 256, so the count is passed on its own. False (out unspecified) when `bytes` are not such an
// encoding.
bool read_entry_bytes(std::string_view bytes, std::size_t delta_count, LedgerEntry& out, TextSpares& spares);

}  // namespace harlune
