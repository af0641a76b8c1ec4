#pragma once
// The pulling side of the journal protocol and the mirror's use of it: every pass pulls the lines after
// the mirror's ledger seq from the first peer of the allow list and applies them, in order, to the
// ledger and the journal, while they arrive.
//
// A reply is at most kJournalReplyMax bytes of whole lines. A reply that reached that bound (a server
// stopped before the line that would pass it, or a server of an older build sent more and the puller
// cut it) may have left lines behind: the pass applies what it got and pulls again at once from after
// the last line it applied, until a reply comes back short, so a tail of any length is taken in one pass.
// What it keeps between passes is only what it told the operator (MirrorMemory).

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
#include "core/shell/mirror_apply.hpp"
#include "core/shell/mirror_checks.hpp"
#include "core/shell/mirror_limits.hpp"
#include "core/shell/mirror_stream.hpp"

namespace harlune {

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
// close. The whole reply is held: the mirror task pulls with pull_and_apply instead, which applies a reply
// while it arrives.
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

// One pass of the mirror task, with its log lines. Nothing when the allow list is empty. A halted
// journal writer pulls nothing: "mirror halted after a journal write failure: it pulls nothing more
// until it is restarted" (error), once. Otherwise each pull is applied as it arrives (pull_and_apply),
// and pulled again at once while a reply reached its bound and applied entries, until the pass deadline.
// For each pull whose entries went in, whatever ended it: "mirror: verified and applied {} entries from
// {}" (info); then what ended it, if anything:
// - "mirror sync failed: {}" (warn): the pull failed;
// - "mirror REJECTED journal from {}: {}" (error): a line that does not verify;
// - "mirror could not journal seq {} to {} in {journal path}: {os error}" (error): this node's write or
//   sync failed, cut back (or, when the cut failed too, the engine halts and the halted line follows);
// - a head that differs: check_divergence (mirror_checks.hpp) finds and names the first seq that differs.
// An empty reply is checked against the primary's last entry (check_in_step). The first pass that leaves
// the mirror level with its primary logs "mirror: caught up with {} at seq {}, {} ms after start" (info),
// once per process. Nothing more once the process is ending.
boost::asio::awaitable<void> mirror_sync_pass(const AppHandle& state, const p2p::Endpoint& endpoint,
                                              MirrorSyncLimits limits, MirrorMemory& memory);
// The same with a memory of its own: nothing is carried to a later pass, and no "caught up" line is logged
// (a pass outside the mirror task has no start to measure from).
boost::asio::awaitable<void> mirror_sync_pass(const AppHandle& state, const p2p::Endpoint& endpoint,
                                              MirrorSyncLimits limits = {});

}  // namespace harlune
