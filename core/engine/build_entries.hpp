#pragma once
// Turning one request into the ledger entries that carry it out.

#include <vector>

#include "core/config/config.hpp"
#include "core/engine/refusal.hpp"
#include "core/ledger/ledger.hpp"
#include "core/records/entry.hpp"
#include "core/records/intent.hpp"

namespace harlune {

// Longest fact an attest request may carry: the byte lengths of ns, kind, subject and value
// added up.
inline constexpr std::size_t kFactMaxBytes = 1024;

// The entries that carry `intent` out, in the order in which they are to be applied (the i-th,
// from 0, has seq ledger.seq + 1 + i), or the refusal that stops it. Taint, balance and orders
// requests give an empty list: the intent handler answers them itself.
//
// Reads the ledger only. It leaves to the ledger what the ledger checks (balances, a taken order
// id, a zero mint, amounts beyond a balance's range): such entries are built and then refused by
// apply_entry. The seqs presume that the entries are applied in order with nothing in between:
// caller holds the engine write lock from the build to the last append. Every entry has meta
// absent; the handler sets it.
OrRefusal<std::vector<Entry>> build_entries(const Ledger& ledger, const Intent& intent, const Fees& fees);

}  // namespace harlune
