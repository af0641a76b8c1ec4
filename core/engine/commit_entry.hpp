#pragma once
// The one way an entry enters the ledger and the journal after start-up, for the request handler and the
// mirror alike: check the journal can take it, apply it, stage its line (stage_entry); then a batch of
// staged lines is written and synced at once. Synchronous; caller holds the engine write lock.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/engine/recent_entries.hpp"
#include "core/journal/journal.hpp"
#include "core/ledger/ledger_apply.hpp"
#include "core/records/entry.hpp"

namespace harlune {

// Why an entry was not committed. Nothing of it reached the ledger or the journal.
struct CommitRefusal {
    enum class Stage : std::uint8_t {
        Journal,  // the journal refused it before the ledger saw it: poisoned writer, or a meta "h" that
                  // differs from the head this journal computes
        Ledger,   // the ledger refused it: `reject` holds the RejectReason code
        Write,    // the write or sync failed (cut back, or the engine halted when the cut failed too)
    };
    Stage stage = Stage::Ledger;
    std::uint8_t reject = 0;
    std::string text;  // the journal's or the operating system's message (empty for Ledger)
};

// Applies `entry` to the ledger, recording its changes in `undo`, and stages its line with its chain head
// after `stage`'s end. The chain is checked before the ledger sees the entry: a poisoned writer, or a
// meta "h" that differs from the head the stage gives it, refuses it (Journal); a meta "h" is only
// checked when the entry follows the ledger's seq: one that does not is refused by the ledger with its
// own reason (Ledger). A refused entry changes nothing.
std::optional<CommitRefusal> stage_entry(EngineState& engine, const Entry& entry, LedgerUndo& undo,
                                         JournalStage& stage);

// One entry as a batch of its own, at `now` (the ring's time stamp): staged, then written and synced. On
// success it is applied, journaled with its chain head in meta "h", and its record is in the ring and
// returned. A failed write is cut back and the entry taken back; when the cut fails too the journal is
// poisoned and the engine halted.
std::variant<RecentEntry, CommitRefusal> commit_entry(EngineState& engine, const Entry& entry,
                                                      std::uint64_t now);

}  // namespace harlune
