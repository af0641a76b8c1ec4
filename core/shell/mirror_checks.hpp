#pragma once
// Where a mirror's journal stands against its primary's, found with single-line probes of both (see
// mirror_probe.hpp) and told to the operator through MirrorNotices:
// - after the primary's next line did not verify against this journal's head, whether the journals
//   differ, and from which seq on: stored heads commit to every entry up to them, so a binary search over
//   the stored heads of both finds the first seq that differs (error line); when they are the same up to
//   the mirror's end the primary's line itself does not verify (the usual "REJECTED" line);
// - after an empty reply, whether the primary holds the mirror's last entry with the same head: a primary
//   that ends before it is behind the mirror (warn line naming both seqs), or differs before its end.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <string>

#include "core/journal/journal_seq_index.hpp"
#include "core/p2p/endpoint.hpp"
#include "core/peers/mirror_notices.hpp"
#include "core/shell/app_state.hpp"
#include "core/shell/mirror_limits.hpp"

namespace harlune {

// What the mirror task keeps from pass to pass: what it has told the operator, and the index of its own
// journal that its probes read through.
struct MirrorMemory {
    explicit MirrorMemory(std::chrono::milliseconds repeat = std::chrono::minutes(10)) : notices(repeat) {}
    MirrorNotices notices;
    JournalSeqIndex own_index;
    bool caught_up_told = false;
};

// One pass's view of its primary.
struct MirrorPeer {
    const AppHandle& state;
    const p2p::Endpoint& endpoint;
    const std::string& peer;
    const MirrorSyncLimits& limits;
    std::chrono::steady_clock::time_point deadline;
};

// The primary's line of `mismatch_seq` did not verify against this journal (whose last seq is one
// below it): logs where the journals differ ("mirror journal differs from {peer}'s from seq {} on (this
// mirror is at seq {})", error, when found and then at most once per notice period), or "mirror REJECTED
// journal from {peer}: {mismatch_text}" when they do not differ up to this journal's end. A probe that
// fails is logged as "mirror sync failed: {}" (warn).
boost::asio::awaitable<void> check_divergence(MirrorPeer at, MirrorMemory& memory, std::uint64_t mismatch_seq,
                                              std::string mismatch_text);

// The primary had nothing after this journal's last seq `mirror_seq` (above 0): logs a primary that is
// behind ("mirror journal is ahead of its primary {peer}: mirror at seq {}, primary at seq {}", warn,
// when found and then at most once per notice period) or that differs before its end (as
// check_divergence); nothing when the primary holds the same last entry. True when it does (the mirror is
// level with its primary).
boost::asio::awaitable<bool> check_in_step(MirrorPeer at, MirrorMemory& memory, std::uint64_t mirror_seq);

}  // namespace harlune
