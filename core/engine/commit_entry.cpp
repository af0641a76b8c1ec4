/*
 * Commits one entry. stage_entry checks the journal chain, applies the entry to the ledger while
 * recording an undo, and stages its line. commit_entry then writes and syncs the stage, and undoes
 * the ledger change if the write fails.
 */
#include "core/engine/commit_entry.hpp"

#include <optional>

#include "core/journal/chain_head.hpp"
#include "core/journal/convert_entry.hpp"
#include "core/journal/journal.hpp"
#include "core/ledger/ledger_apply.hpp"
#include "core/ledger/reject_reason.hpp"

namespace harlune {

std::optional<CommitRefusal> stage_entry(EngineState& engine, const Entry& entry, LedgerUndo& undo,
                                         JournalStage& stage) {
    // A line whose chain does not verify must never change a balance. One conversion serves the chain
    // and the ledger.
    const ConvertResult converted = convert_entry(entry);
    // A failed conversion leaves validated null, and its RejectReason code becomes the verdict
    // below.
    const LedgerEntry* validated = std::get_if<LedgerEntry>(&converted);
    std::optional<Hash32> next;
    // The head is computed only for an entry that follows the ledger's seq; otherwise next stays
    // empty and the ledger refuses the entry for its seq.
    if (validated && entry.seq == engine.ledger.seq + 1) next = chain_head(stage.head, *validated);
    if (auto refused = journal_refusal(engine.journal, entry, next)) {
        return CommitRefusal{CommitRefusal::Stage::Journal, 0, std::move(refused->message)};
    }
    const std::uint8_t verdict =
        validated ? ledger_apply(engine.ledger, *validated, &undo) : code(std::get<RejectReason>(converted));
    if (verdict != kApplied) return CommitRefusal{CommitRefusal::Stage::Ledger, verdict, {}};
    // Applied means it converted and followed the seq, so its head was computed above.
    if (!next) std::abort();
    journal_stage(stage, entry, *next);
    return std::nullopt;
}

std::variant<RecentEntry, CommitRefusal> commit_entry(EngineState& engine, const Entry& entry,
                                                      std::uint64_t now) {
    LedgerUndo undo;
    JournalStage stage;
    journal_stage_reset(engine.journal, stage);
    if (auto refused = stage_entry(engine, entry, undo, stage)) return std::move(*refused);
    if (auto failed = journal_write_stage(engine.journal, stage)) {
        ledger_undo(engine.ledger, undo);
        // A write that could not be cut back leaves the disk state unknown, so the engine halts;
        // the ledger change is undone either way.
        if (!failed->cut_back) engine.halted = true;
        return CommitRefusal{CommitRefusal::Stage::Write, 0, std::move(failed->text)};
    }
    // Only an entry whose write succeeded reaches the ring, and the same record is also returned
    // to the caller.
    RecentEntry record = recent_entry(entry, now);
    push_recent_entry(engine, record);
    return record;
}

}  // namespace harlune
