#pragma once
// Taking a journal record into the ledger in one step, for the paths that apply an entry before they
// journal it: a request carried out here and a line pulled from a peer. Replay does not come through here;
// it already holds the validated form from the chain check and calls ledger_apply itself.

#include <cstdint>

#include "core/ledger/ledger.hpp"
#include "core/records/entry.hpp"

namespace harlune {

// convert_entry, then ledger_apply: kApplied (255) when applied, else a RejectReason code
// (Shape when the entry does not convert; the ledger is then untouched). Meta plays no part.
// The one door to the ledger for replay, the intent handler and the mirror. Caller holds the
// engine write lock.
std::uint8_t apply_entry(Ledger& ledger, const Entry& entry);

}  // namespace harlune
