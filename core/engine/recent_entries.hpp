#pragma once
// The `recent_entries` ring of EngineState: the newest journaled entries, at most kRecentEntriesMax.

#include <cstdint>

#include "core/engine/engine_state.hpp"
#include "core/records/entry.hpp"

namespace harlune {

// The record of one journaled entry: its summary, kind name and seq, with `ts` the request's handling time.
RecentEntry recent_entry(const Entry& entry, std::uint64_t ts);

// Appends to the ring and drops the oldest beyond kRecentEntriesMax. Caller holds the engine write lock.
void push_recent_entry(EngineState& engine, RecentEntry record);

}  // namespace harlune
