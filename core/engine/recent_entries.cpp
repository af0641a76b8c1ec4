#include "core/engine/recent_entries.hpp"

#include "core/engine/entry_summary.hpp"
#include "core/ledger/entry_kind.hpp"

namespace harlune {

RecentEntry recent_entry(const Entry& entry, std::uint64_t ts) {
    // entry_kind_name returns views of static texts, so the pointer outlives the record.
    return RecentEntry{entry_summary(entry), entry_kind_name(entry.kind).data(), entry.seq, ts};
}

void push_recent_entry(EngineState& engine, RecentEntry record) {
    engine.recent_entries.push_back(std::move(record));
    if (engine.recent_entries.size() > kRecentEntriesMax) engine.recent_entries.pop_front();
}

}  // namespace harlune
