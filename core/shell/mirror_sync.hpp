#pragma once
// The pulling side of the journal protocol and the mirror's use of it: every pass pulls the lines after
// the mirror's ledger seq from the first peer of the allow list and applies them, in order, to the
// ledger and the journal. Nothing is remembered between passes.
//
// A reply is at most kJournalReplyMax bytes of whole lines. A reply that reached that bound (a server
// stopped before the line that would pass it, or a server of an older build sent more and the puller
// cut it) may have left lines behind: the pass applies what it got and pulls again at once from after
// the last line it applied, until a reply comes back short, so a tail of any length is taken in one pass.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/p2p/endpoint.hpp"
#include "core/p2p/result.hpp"
#include "core/peers/journal_pull.hpp"
#include "core/peers/reply_lines.hpp"
#include "core/runtime/stop_flag.hpp"
#include "core/shell/app_state.hpp"

namespace harlune {

struct MirrorSyncLimits {
    // Reply bytes taken per pull; past them the reply is cut after its last whole line.
    std::size_t reply_max = kJournalReplyMax;
    // Bytes asked for per read of the reply stream.
    std::size_t read_piece = 64 * 1024;
    // The whole pass, every pull in it: a pull still running then fails the pass, and no further pull
    // starts after it (the next pass goes on from the ledger's seq).
    std::chrono::milliseconds pass_timeout{600'000};
    // The slowest reply kept while it is being read.
    PullPaceLimits pace;
};

// One pull's outcome: the reply's lines and whether it reached the reply bound, so that lines may be
// left for the next pull. A reply counts as having reached the bound when it was cut at it, or when it
// holds more than half of it: a server stops before the line that would pass the bound, so a shorter
// reply ends early only before a line longer than half the bound, which the next pass then takes.
struct PulledReply {
    ReplyLines lines;
    bool reached_bound = false;
};

// One pull: connects to `peer` (an endpoint id text) under the journal ALPN, sends `from` as 8 bytes
// little-endian, finishes, reads the reply as it arrives (lines split and checked as UTF-8 on the way,
// see ReplyLines) and closes with 0 "done". A reply over `limits.reply_max` is cut after its last whole
// line within the bound and its stream reset (the connection then goes without "done"); one with no
// whole line within the bound is an error. Errors are the
// failing operation's own, a line that is not UTF-8, or the pull ended at `deadline` or for moving
// slower than `limits.pace` ("journal pull ..."); after an error the connection is dropped without the
// close.
boost::asio::awaitable<p2p::Result<PulledReply>> pull_journal(p2p::Endpoint endpoint, std::string peer,
                                                              std::uint64_t from, MirrorSyncLimits limits,
                                                              std::chrono::steady_clock::time_point deadline);

// pull_journal with the default limits and a deadline of one pass from now: the reply's lines.
boost::asio::awaitable<p2p::Result<std::vector<std::string>>> fetch_journal(p2p::Endpoint endpoint,
                                                                            std::string peer,
                                                                            std::uint64_t from);

// The non-blank lines of a reply, untrimmed and in order: split at "\n", one "\r" before it removed, a
// last piece without "\n" kept, lines of Unicode white space only dropped. Pure.
std::vector<std::string> split_reply_lines(std::string_view text);

// Pulled entries are journaled in chunks of about this many, each with one write and one sync under one
// hold of the engine write lock.
inline constexpr std::size_t kMirrorBatchEntries = 2048;

// What one batch did: `applied` lines went into the ledger and the journal; `stopped` holds the reason
// when a line stopped the batch (the whole units before it stay applied); `interrupted` is set when the
// batch ended early because the process is ending.
struct MirrorBatch {
    std::size_t applied = 0;
    std::optional<std::string> stopped;
    bool interrupted = false;
};

// Applies pulled lines in order: each is read as an Entry (a reading error stops the batch with the
// reader's text) and skipped when its seq is not above the ledger's; its chain is checked against the
// journal before the ledger sees it (a primary's "h" that differs: "journal head mismatch at seq {}";
// a halted journal writer: its message); then it is applied ("seq {}: {}" with the reject text on
// refusal) and recorded in the recent-entries ring with `now`. Entries are journaled in chunks of whole
// request units (meta "more"), each with one write and one sync; a unit cut short (by the reply's end or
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

// One pass of the mirror task, with its log lines: nothing when the allow list is empty; "mirror sync
// failed: {}" (warn) when a pull fails; "mirror REJECTED journal from {}: {}" (error) when a line
// stopped a batch; "mirror: verified and applied {} entries from {}" (info) for each pull whose entries
// went in; nothing more once the process is ending. Pulls again at once while a reply reached its bound
// and applied entries, until the pass deadline.
boost::asio::awaitable<void> mirror_sync_pass(const AppHandle& state, const p2p::Endpoint& endpoint,
                                              MirrorSyncLimits limits = {});

}  // namespace harlune
