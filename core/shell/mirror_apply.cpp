#include "core/shell/mirror_apply.hpp"

#include "core/engine/commit_entry.hpp"
#include "core/engine/recent_entries.hpp"
#include "core/journal/journal.hpp"
#include "core/journal/open_unit.hpp"
#include "core/ledger/ledger_apply.hpp"
#include "core/ledger/reject_reason.hpp"
#include "core/records/entry.hpp"

namespace harlune {

namespace {

// The kind of stop a refused entry makes.
void refusal_stop(const EngineState& engine, const Entry& entry, CommitRefusal refused, MirrorBatch& batch) {
    switch (refused.stage) {
        case CommitRefusal::Stage::Ledger:
            batch.why = MirrorStop::Rejected;
            batch.stopped =
                "seq " + std::to_string(entry.seq) + ": " + std::string(reject_text(refused.reject));
            return;
        case CommitRefusal::Stage::Journal:
            // The journal refuses before the ledger for two reasons only: a halted writer, or a head
            // that differs from the one this journal computes.
            batch.why = engine.journal.poisoned ? MirrorStop::Halted : MirrorStop::Diverged;
            batch.stop_seq = entry.seq;
            batch.stopped = std::move(refused.text);
            return;
        case CommitRefusal::Stage::Write:  // not made by stage_entry
            break;
    }
    std::abort();
}

}  // namespace

MirrorBatch apply_mirror_chunk(EngineState& engine, const MirrorLines& lines, std::size_t& next,
                               std::uint64_t now, const std::atomic<bool>& stop, std::size_t max_entries) {
    MirrorBatch batch;
    LedgerUndo undo;
    JournalStage stage;
    journal_stage_reset(engine.journal, stage);
    const std::uint64_t first_seq = engine.journal.seq + 1;
    std::vector<RecentEntry> records;
    // The last unit boundary: what a commit keeps.
    LedgerUndo::Mark unit_undo = undo.mark();
    JournalStage::Mark unit_stage = stage.mark();
    std::size_t unit_next = next;
    for (std::size_t i = next; i < lines.size(); ++i) {
        const bool at_boundary = unit_next == i;
        if (at_boundary && records.size() >= max_entries) break;
        if (stop.load(std::memory_order_relaxed)) {
            batch.interrupted = true;
            break;
        }
        auto entry = entry_from_json(lines[i]);
        if (!entry) {
            batch.why = MirrorStop::Rejected;
            batch.stopped = entry.error().text();
            break;
        }
        if (entry->seq <= engine.ledger.seq) {  // already here: not counted
            if (at_boundary) unit_next = i + 1;
            continue;
        }
        // The primary's meta is kept, so its "h" must match the head this journal computes.
        if (auto refused = stage_entry(engine, *entry, undo, stage)) {
            refusal_stop(engine, *entry, std::move(*refused), batch);
            break;
        }
        records.push_back(recent_entry(*entry, now));
        if (unit_entries_after(*entry) == 0) {
            unit_undo = undo.mark();
            unit_stage = stage.mark();
            unit_next = i + 1;
        }
    }
    ledger_undo(engine.ledger, undo, unit_undo);
    stage.rewind(unit_stage);
    records.resize(stage.entries);
    if (std::optional<JournalWriteFailure> failed = journal_write_stage(engine.journal, stage)) {
        // Cut back: nothing of the chunk is stored, and memory goes back with it. A cut that failed too
        // poisons the journal, and the engine halts. Either way it is this node's failure, not the
        // primary's: the lines verified.
        ledger_undo(engine.ledger, undo);
        if (!failed->cut_back) engine.halted = true;
        batch.why = MirrorStop::Journal;
        batch.stop_seq = first_seq;
        batch.stop_last_seq = stage.seq;
        batch.stopped = std::move(failed->text);
        return batch;
    }
    for (RecentEntry& record : records) push_recent_entry(engine, std::move(record));
    batch.applied = records.size();
    next = unit_next;
    return batch;
}

bool add_mirror_chunk(MirrorBatch& total, MirrorBatch chunk, bool moved) {
    total.applied += chunk.applied;
    total.stopped = std::move(chunk.stopped);
    total.why = chunk.why;
    total.stop_seq = chunk.stop_seq;
    total.stop_last_seq = chunk.stop_last_seq;
    total.interrupted = chunk.interrupted;
    return moved && !total.stopped && !total.interrupted;
}

namespace {

MirrorBatch apply_lines(EngineState& engine, const MirrorLines& lines, std::uint64_t now,
                        const std::atomic<bool>& stop) {
    MirrorBatch total;
    for (std::size_t next = 0; next < lines.size();) {
        const std::size_t before = next;
        MirrorBatch chunk = apply_mirror_chunk(engine, lines, next, now, stop);
        if (!add_mirror_chunk(total, std::move(chunk), next != before)) break;
    }
    return total;
}

}  // namespace

MirrorBatch apply_pulled_lines(EngineState& engine, const std::vector<std::string>& lines, std::uint64_t now,
                               const std::atomic<bool>& stop) {
    return apply_lines(engine, MirrorLines{&lines, nullptr}, now, stop);
}

MirrorBatch apply_pulled_lines(EngineState& engine, const ReplyLines& lines, std::uint64_t now,
                               const std::atomic<bool>& stop) {
    return apply_lines(engine, MirrorLines{nullptr, &lines}, now, stop);
}

}  // namespace harlune
