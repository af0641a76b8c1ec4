#pragma once
// The engine's state: everything behind the engine lock, and the plain records it keeps. Synchronous data
// only; the process shell (core/shell/app_state.hpp) wraps it in the lock and shares it between tasks.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "core/engine/start_mark.hpp"
#include "core/health/status.hpp"
#include "core/journal/journal.hpp"
#include "core/ledger/ledger.hpp"
#include "core/outbox/outbox_reader.hpp"
#include "core/provenance/provenance.hpp"

namespace harlune {

// One log line. `level` is a static text: "info", "warn" or "error".
struct LogRecord {
    std::string message;
    const char* level = "info";
    std::uint64_t ts = 0;  // Unix seconds, taken before the engine lock
};

// One journaled entry, kept in the `recent_entries` ring and published as an event.
struct RecentEntry {
    std::string summary;
    const char* kind = "unknown";  // entry kind name
    std::uint64_t seq = 0;
    std::uint64_t ts = 0;  // Unix seconds: when the request was handled
};

// An answer that could not be written yet, with the line it answers.
struct WaitingAnswer {
    std::string text;
    LineId line;
};

// What the request handler keeps of one outbox between calls.
struct OutboxAnswers {
    // Lines start-up found stored but unanswered, answered from what is stored when they come by.
    std::deque<StoredRequest> stored;
    // Lines at or below this were carried out before the last stop: they are never carried out again
    // (see OutboxStart::floor). 0 once the outbox was found replaced by another chain.
    std::uint64_t floor = 0;
    // Answers that could not be written to the results file yet, in line order: written before any later
    // answer, and while any wait no further line of the outbox is carried out or read.
    std::deque<WaitingAnswer> unwritten;
    // Lines read but not carried out because an answer could not be written, in order: they go before
    // any line read later.
    OutboxLines held;
    // The results file's last write failed (its error is logged once, and so is the recovery).
    bool results_failing = false;
    // The last line whose answer was written, or that is settled without one: the answered file's entry.
    std::optional<LineId> answered_last;
};

inline constexpr std::size_t kLogRecordsMax = 500;
inline constexpr std::size_t kRecentEntriesMax = 300;

// Everything behind the engine lock; every access, read or write, happens under it.
struct EngineState {
    GameStatus game;                             // written by the health task only, once per tick
    std::optional<std::uint64_t> last_entry_ts;  // Unix seconds of the last journaled request entry
    Provenance provenance;                       // daily caps and taint, as loaded at start-up
    Journal journal;
    std::deque<LogRecord> log_records;       // at most kLogRecordsMax
    std::deque<RecentEntry> recent_entries;  // at most kRecentEntriesMax
    OutboxReader outbox;                     // the game outbox, read by the outbox task
    OutboxReader web_outbox;                 // the web outbox, read by the outbox task
    OutboxAnswers outbox_answers;            // the game outbox's, kept by the request handler
    OutboxAnswers web_outbox_answers;        // the web outbox's
    Ledger ledger;                           // changed only through apply_entry
    std::uint64_t accepted = 0;              // entries journaled by the request handler
    std::uint64_t rejected = 0;              // requests refused for a counted reason
    bool halted = false;                     // set once after a journal write failure, never cleared
    // Set with `halted` when a write failed in a way that leaves it unknown whether its requests are
    // stored: those lines stay unanswered, and so does every later line (an answer to a later line would
    // mark them answered), until a restart decides from the files.
    bool stopped_answering = false;
    bool answered_file_failing = false;  // the last write of the answered file failed (logged once)
};

}  // namespace harlune
