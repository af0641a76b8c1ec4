#pragma once
// One journal pull applied while it arrives. The reply's lines are split as they come into parts of about
// MirrorSyncLimits::part_bytes; each full part goes to the apply step (a chunk per hold of the engine
// write lock) while the next part is read, so the pull and the apply overlap, and a pull holds at most two
// parts, never a whole reply. A request unit that a part's end cuts is carried into the next part; one
// that the reply's end cuts is left for the next pull.
//
// The wire is the pull of pull_journal (mirror_sync.hpp): 8 bytes of start seq, the reply to its end (at
// most `reply_max` bytes, cut after its last whole line past that), close 0 "done". When an apply stops
// (a line that does not verify, a failed write, the process ending) the rest of the reply is not read: the
// stream is reset and the connection dropped.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/p2p/endpoint.hpp"
#include "core/p2p/result.hpp"
#include "core/shell/app_state.hpp"
#include "core/shell/mirror_apply.hpp"
#include "core/shell/mirror_limits.hpp"

namespace harlune {

struct AppliedPull {
    MirrorBatch batch;                 // the applies of every part, summed; why the last one stopped
    std::size_t lines = 0;             // reply lines taken
    bool reached_bound = false;        // the reply reached the reply bound: lines may be left behind
    std::optional<p2p::Error> failed;  // the pull failed, after `batch.applied` entries went in
};

// Pulls from `peer` from `from` on and applies the reply as it arrives. The errors are pull_journal's.
boost::asio::awaitable<AppliedPull> pull_and_apply(AppHandle state, p2p::Endpoint endpoint, std::string peer,
                                                   std::uint64_t from, MirrorSyncLimits limits,
                                                   std::chrono::steady_clock::time_point deadline);

// Applies `lines` in chunks, one hold of the engine write lock each, so that requests, the health report
// and the log wait at most one chunk (one write and one sync). `next` ends past what went in.
boost::asio::awaitable<MirrorBatch> apply_in_chunks(const AppHandle& state, const MirrorLines& lines,
                                                    std::size_t& next);

}  // namespace harlune
