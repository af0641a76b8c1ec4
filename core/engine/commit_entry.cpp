#include "core/engine/commit_entry.hpp"

#include <cstdlib>
#include <optional>

#include "core/journal/chain_head.hpp"
#include "core/journal/convert_entry.hpp"
#include "core/journal/journal.hpp"
#include "core/ledger/ledger_apply.hpp"
#include "core/ledger/reject_reason.hpp"

namespace harlune {

std::variant<RecentEntry, CommitRefusal> commit_entry(EngineState& engine, const Entry& entry,
                                                      std::uint64_t now) {
    // The chain is checked before the ledger sees the entry: a line whose chain does not verify must
    // never change a balance. An entry that does not convert or does not follow the ledger's seq has no
    // head here and is left to the ledger, which refuses it with its own reason.
    // One conversion serves the chain and the ledger (apply_entry would convert again).
    const ConvertResult converted = convert_entry(entry);
    const LedgerEntry* validated = std::get_if<LedgerEntry>(&converted);
    std::optional<Hash32> next;
    if (validated && entry.seq == engine.ledger.seq + 1) next = chain_head(engine.journal.head, *validated);
    if (auto refused = journal_refusal(engine.journal, entry, next)) {
        return CommitRefusal{CommitRefusal::Stage::Journal, 0, std::move(refused->message)};
    }
    const std::uint8_t verdict =
        validated ? ledger_apply(engine.ledger, *validated) : code(std::get<RejectReason>(converted));
    if (verdict != kApplied) return CommitRefusal{CommitRefusal::Stage::Ledger, verdict, {}};
    // Applied means it converted and followed the seq, so its head was computed above.
    if (!next) std::abort();
    if (auto written = journal_write(engine.journal, entry, *next); !written) {
        // Nothing is undone: the entry stays applied in memory without being journaled, and every later
        // request is refused until a restart replays the journal.
        engine.halted = true;
        return CommitRefusal{CommitRefusal::Stage::Write, 0, written.error().message};
    }
    RecentEntry record = recent_entry(entry, now);
    push_recent_entry(engine, record);
    return record;
}

}  // namespace harlune
