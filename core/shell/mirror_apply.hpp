#pragma once
// The mirror's apply step: pulled lines, in order, into the ledger and the journal, a chunk of whole
// request units at a time. Synchronous; the caller holds the engine write lock.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/engine_state.hpp"
#include "core/peers/reply_lines.hpp"
#include "core/runtime/stop_flag.hpp"

namespace harlune {

// Pulled entries are journaled in chunks of about this many, each with one write and one sync under one
// hold of the engine write lock.
inline constexpr std::size_t kMirrorBatchEntries = 2048;

// Why a batch stopped before its last line. Each has its own log line: only Rejected is the primary's
// fault.
enum class MirrorStop : std::uint8_t {
    None,
    Rejected,  // a line does not verify: it is no entry, or the ledger refuses it
    Diverged,  // the primary's head at `stop_seq` differs from the one this journal computes: the two
               // journals differ before it
    Halted,    // this node's journal writer was halted by an earlier write failure
    Journal,   // this node's write or sync of the chunk failed: cut back, or the engine halted
};

// What one batch did: `applied` lines went into the ledger and the journal; `stopped` holds the reason
// when a line or a write stopped the batch (the whole units before it stay applied), `why` its kind;
// `interrupted` is set when the batch ended early because the process is ending.
struct MirrorBatch {
    std::size_t applied = 0;
    std::optional<std::string> stopped;
    MirrorStop why = MirrorStop::None;
    // Diverged: the seq of the entry whose head differs. Journal: the first and last seq of the chunk
    // that could not be stored.
    std::uint64_t stop_seq = 0;
    std::uint64_t stop_last_seq = 0;
    bool interrupted = false;
};

// Pulled lines as one sequence: the lines an earlier part of a reply left (a unit it cut), then a part.
// Either may be absent. The view holds pointers: the lines must outlive it.
struct MirrorLines {
    const std::vector<std::string>* carried = nullptr;
    const ReplyLines* part = nullptr;

    std::size_t size() const { return carried_size() + (part ? part->size() : 0); }
    std::string_view operator[](std::size_t i) const {
        const std::size_t c = carried_size();
        return i < c ? std::string_view((*carried)[i]) : (*part)[i - c];
    }

  private:
    std::size_t carried_size() const { return carried ? carried->size() : 0; }
};

// One chunk of lines from `next` on: verified and applied in memory, then journaled with one write and
// one sync, whole units only, at most about `max_entries`. A unit cut off by the lines' end, by a
// refusal or by the chunk bound is taken back and left for later: the journal never holds part of one.
// `next` moves past what went in. A failed write is cut back with its chunk (when the cut fails too the
// engine halts). Caller holds the engine write lock.
MirrorBatch apply_mirror_chunk(EngineState& engine, const MirrorLines& lines, std::size_t& next,
                               std::uint64_t now, const std::atomic<bool>& stop,
                               std::size_t max_entries = kMirrorBatchEntries);

// Adds one chunk to a batch's total; true when the batch goes on (the chunk took lines and nothing
// stopped it).
bool add_mirror_chunk(MirrorBatch& total, MirrorBatch chunk, bool moved);

// Applies pulled lines in order: each is read as an Entry (a reading error stops the batch with the
// reader's text) and skipped when its seq is not above the ledger's; its chain is checked against the
// journal before the ledger sees it (a primary's "h" that differs: "journal head mismatch at seq {}";
// a halted journal writer: its message); then it is applied ("seq {}: {}" with the reject text on
// refusal) and recorded in the recent-entries ring with `now`. Entries are journaled in chunks of whole
// request units (meta "more"), each with one write and one sync; a unit cut short (by the lines' end or
// a refusal) is taken back and left for the next pull, and a failed write is cut back with its chunk (its
// message stops the batch). Counts nothing in accepted or rejected and sends no event. Caller holds the
// engine write lock.
//
// `stop` is read before each line: once it is set the batch ends there (`interrupted`). The journal never
// holds part of a unit, so it stays one that the next start opens as it is.
MirrorBatch apply_pulled_lines(EngineState& engine, const std::vector<std::string>& lines, std::uint64_t now,
                               const std::atomic<bool>& stop = process_stopping());
MirrorBatch apply_pulled_lines(EngineState& engine, const ReplyLines& lines, std::uint64_t now,
                               const std::atomic<bool>& stop = process_stopping());

}  // namespace harlune
