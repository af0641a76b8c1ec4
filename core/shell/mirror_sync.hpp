#pragma once
// The pulling side of the journal protocol and the mirror's use of it: every pass pulls the lines after
// the mirror's ledger seq from the first peer of the allow list and applies them, in order, to the
// ledger and the journal. Nothing is remembered between passes.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/p2p/endpoint.hpp"
#include "core/p2p/result.hpp"
#include "core/runtime/stop_flag.hpp"
#include "core/shell/app_state.hpp"

namespace harlune {

// A reply longer than this fails the pull.
inline constexpr std::size_t kJournalReplyMax = 64u << 20;

// One pull: connects to `peer` (an endpoint id text) under the journal ALPN, sends `from` as 8 bytes
// little-endian, finishes, reads the whole reply (at most kJournalReplyMax) and closes with 0 "done".
// Errors are the failing operation's own; after a failed read the connection is dropped without the
// close. A reply that is not UTF-8 is an error.
boost::asio::awaitable<p2p::Result<std::vector<std::string>>> fetch_journal(p2p::Endpoint endpoint,
                                                                            std::string peer,
                                                                            std::uint64_t from);

// The non-blank lines of a reply, untrimmed and in order: split at "\n", one "\r" before it removed, a
// last piece without "\n" kept, lines of Unicode white space only dropped. Pure.
std::vector<std::string> split_reply_lines(std::string_view text);

// What one batch did: `applied` lines went into the ledger and the journal; `stopped` holds the reason
// when a line stopped the batch (the lines before it stay applied); `interrupted` is set when the batch
// ended early because the process is ending.
struct MirrorBatch {
    std::size_t applied = 0;
    std::optional<std::string> stopped;
    bool interrupted = false;
};

// Applies pulled lines in order: each is read as an Entry (a reading error stops the batch with the
// reader's text) and skipped when its seq is not above the ledger's; its chain is checked against the
// journal before the ledger sees it (a primary's "h" that differs: "journal head mismatch at seq {}";
// a halted journal writer: its message); then it is applied ("seq {}: {}" with the reject text on
// refusal), journaled (a write failure's message; the entry then stays applied), and recorded in the
// recent-entries ring with `now`. Counts nothing in accepted or rejected and sends no event. Caller holds
// the engine write lock.
//
// `stop` is read before each line: once it is set the batch ends there (`interrupted`). Every entry is
// journaled whole or not at all, so the journal stays one that the next start opens as it is.
MirrorBatch apply_pulled_lines(EngineState& engine, const std::vector<std::string>& lines, std::uint64_t now,
                               const std::atomic<bool>& stop = process_stopping());

// One pass of the mirror task, with its log lines: nothing when the allow list is empty; "mirror sync
// failed: {}" (warn) when the pull fails; "mirror REJECTED journal from {}: {}" (error) when a line
// stopped the batch; "mirror: verified and applied {} entries from {}" (info) when entries went in;
// nothing more once the process is ending.
boost::asio::awaitable<void> mirror_sync_pass(const AppHandle& state, const p2p::Endpoint& endpoint);

}  // namespace harlune
