#pragma once
// The bounds and periods of the mirror's pulls.

#include <chrono>
#include <cstddef>

#include "core/peers/journal_pull.hpp"
#include "core/peers/pull_pace.hpp"

namespace harlune {

struct MirrorSyncLimits {
    // Reply bytes taken per pull; past them the reply is cut after its last whole line.
    std::size_t reply_max = kJournalReplyMax;
    // Bytes asked for per read of the reply stream.
    std::size_t read_piece = 64 * 1024;
    // Reply bytes gathered before they are handed to the apply step, which applies them while the next
    // part arrives: a pull holds at most two parts (one applied, one filling), about twice this.
    std::size_t part_bytes = std::size_t{4} << 20;
    // The whole pass, every pull in it: a pull still running then fails the pass, and no further pull
    // starts after it (the next pass goes on from the ledger's seq).
    std::chrono::milliseconds pass_timeout{600'000};
    // The slowest reply kept while it is being read.
    PullPaceLimits pace;
    // A lasting condition (a journal that differs from the primary's, or is ahead of it) is logged when
    // found and then at most once per this period.
    std::chrono::milliseconds notice_repeat{600'000};
};

}  // namespace harlune
