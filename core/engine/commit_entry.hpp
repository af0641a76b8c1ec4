#pragma once
// The one way an entry enters the ledger and the journal after start-up, for the request handler and the
// mirror alike: check the journal can take it, apply it, append it (synced), remember it in the
// `recent_entries` ring. Synchronous; caller holds the engine write lock.

#include <cstdint>
#include <string>
#include <variant>

#include "core/engine/recent_entries.hpp"
#include "core/records/entry.hpp"

namespace harlune {

// Why an entry was not committed. Nothing of it reached the ledger or the journal, except after a
// failed write: the entry then stays applied in memory, the journal is poisoned and the engine halted
// (a restart replays the journal without it).
struct CommitRefusal {
    enum class Stage : std::uint8_t {
        Journal,  // the journal refused it before the ledger saw it: poisoned writer, or a meta "h" that
                  // differs from the head this journal computes
        Ledger,   // the ledger refused it: `reject` holds the RejectReason code
        Write,    // the append's write or sync failed
    };
    Stage stage = Stage::Ledger;
    std::uint8_t reject = 0;
    std::string text;  // the journal's or the operating system's message (empty for Ledger)
};

// Commits `entry` at `now` (the ring's time stamp). On success the entry is applied, journaled with its
// chain head in meta "h", and its record is in the ring and returned. A meta "h" is only checked when the
// entry follows the ledger's seq: one that does not is refused by the ledger with its own reason.
std::variant<RecentEntry, CommitRefusal> commit_entry(EngineState& engine, const Entry& entry,
                                                      std::uint64_t now);

}  // namespace harlune
