#pragma once
// The border between the journal's records and the ledger: record texts in, checked numbers out. Every
// entry is converted here (or by convert_written_line, to the same result) before it is chained or
// applied, so the chain and the ledger always see the same validated entry.

#include <variant>

#include "core/ledger/ledger_entry.hpp"
#include "core/ledger/reject_reason.hpp"
#include "core/records/entry.hpp"

namespace harlune {

// The validated form of a journal record, or RejectReason::Shape (the only failure).
using ConvertResult = std::variant<LedgerEntry, RejectReason>;

// Parses the number texts of `entry` and reduces its fact to hash_fact: owners and the order id
// must be "+"-optional decimal u128 texts, the price a u64 text, amounts parse_amount texts;
// kind 9 must carry a fact and neither deltas nor aux, any other kind no fact. Meta is ignored.
// Kind, cls and asset texts are taken as they are: ledger_apply judges them. Pure.
ConvertResult convert_entry(const Entry& entry);

// The same into `out`, reusing its storage (replay converts a million entries without
// allocating). False means Shape; `out` is then unspecified.
bool convert_entry_into(const Entry& entry, LedgerEntry& out);

}  // namespace harlune
