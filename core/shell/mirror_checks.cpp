/*
 * Compares this mirror's journal with its primary's through single-line probes and logs the
 * outcome. Each check takes its own journal's path and length once, under the engine read lock,
 * and afterwards reads its own lines without the lock. heads_differ is the single comparison.
 * first_difference searches over it, starting from a divergence remembered in MirrorMemory, and
 * check_in_step first searches for the primary's last seq. A failed probe ends any check with a
 * warn line.
 */
#include "core/shell/mirror_checks.hpp"

#include <filesystem>
#include <optional>

#include "core/peers/seq_boundary.hpp"
#include "core/shell/log.hpp"
#include "core/shell/mirror_probe.hpp"

namespace harlune {

namespace asio = boost::asio;

namespace {

// Taken once per check, so every read of its own lines in that check stops at the same length.
struct OwnJournal {
    std::filesystem::path path;
    std::uint64_t length = 0;
};

asio::awaitable<OwnJournal> own_journal(const AppHandle& state) {
    auto engine = co_await state->engine.read();
    OwnJournal out{engine->journal.path, 0};
    // An open writer gives its end; otherwise the file's size is asked, and a journal that cannot
    // be measured counts as length 0.
    std::optional<std::uint64_t> end = engine->journal.file ? engine->journal.file->end() : std::nullopt;
    if (!end) end = posix_journal_io().file_size(out.path);
    out.length = end.value_or(0);
    co_return out;
}

// Whether the stored heads of seq `seq` differ. A line without a head tells nothing, and counts as the
// same.
asio::awaitable<p2p::Result<bool>> heads_differ(const MirrorPeer& at, MirrorMemory& memory,
                                                const OwnJournal& own, std::uint64_t seq) {
    // The primary is probed first; a failed probe returns its error without the own journal being
    // read.
    auto theirs = co_await probe_primary(at.endpoint, at.peer, seq, at.limits, at.deadline);
    if (!theirs) co_return theirs.error();
    const std::optional<LineHead> mine = own_line(own.path, own.length, memory.own_index, seq);
    if (!*theirs || (*theirs)->seq != seq) co_return true;  // the primary lacks an entry the mirror holds
    // A missing own line, or a head absent on either side, counts as agreement, so a search treats
    // that seq as one where the journals are the same.
    if (!mine || !mine->head || !(*theirs)->head) co_return false;
    co_return *mine->head != *(*theirs)->head;
}

// The first seq at which the journals differ, known to differ at `differs_at`.
asio::awaitable<p2p::Result<std::uint64_t>> first_difference(const MirrorPeer& at, MirrorMemory& memory,
                                                             const OwnJournal& own,
                                                             std::uint64_t differs_at) {
    // The range runs from seq 0 to `differs_at`, where the difference is known to hold.
    SeqBoundary search(0, differs_at);
    // A divergence found before at the same place needs two probes to confirm, not a search.
    if (auto known = memory.notices.divergence(); known && known->first_seq <= differs_at) {
        // Example: a divergence remembered at seq 40 and `differs_at` 100. Seq 40 differs and 39
        // does not, so two probes fix the boundary at 40. Were 40 the same, the first difference
        // lies above it and the search goes on there.
        auto here = co_await heads_differ(at, memory, own, known->first_seq);
        if (!here) co_return here.error();
        if (*here) {
            search.holds(known->first_seq);
            if (known->first_seq > 1) {
                auto before = co_await heads_differ(at, memory, own, known->first_seq - 1);
                if (!before) co_return before.error();
                if (!*before) search.fails(known->first_seq - 1);
            }
        } else {
            search.fails(known->first_seq);
        }
    }
    // Each probe narrows the open range; a probe error ends the whole search with that error.
    while (!search.done()) {
        const std::uint64_t seq = search.probe();
        auto differs = co_await heads_differ(at, memory, own, seq);
        if (!differs) co_return differs.error();
        if (*differs) {
            search.holds(seq);
        } else {
            search.fails(seq);
        }
    }
    co_return search.first();
}

asio::awaitable<void> tell_divergence(const MirrorPeer& at, MirrorMemory& memory, std::uint64_t first_seq,
                                      std::uint64_t mirror_seq) {
    // The notices return false for a divergence already told within their repeat period, and
    // nothing is logged then.
    if (!memory.notices.diverged(first_seq, mirror_seq, std::chrono::steady_clock::now())) co_return;
    co_await log_event(at.state, "error",
                       "mirror journal differs from " + at.peer + "'s from seq " + std::to_string(first_seq) +
                           " on (this mirror is at seq " + std::to_string(mirror_seq) + ")");
}

asio::awaitable<void> probe_failed(const MirrorPeer& at, const p2p::Error& error) {
    co_await log_event(at.state, "warn", "mirror sync failed: " + error.message);
}

}  // namespace

asio::awaitable<void> check_divergence(MirrorPeer at, MirrorMemory& memory, std::uint64_t mismatch_seq,
                                       std::string mismatch_text) {
    const std::uint64_t mirror_seq = mismatch_seq - 1;
    const OwnJournal own = co_await own_journal(at.state);
    std::optional<bool> differs_at_end;
    if (mirror_seq > 0) {
        auto differs = co_await heads_differ(at, memory, own, mirror_seq);
        if (!differs) {
            co_await probe_failed(at, differs.error());
            co_return;
        }
        differs_at_end = *differs;
    }
    if (!differs_at_end.value_or(false)) {
        // The same history up to the mirror's end: the primary's line is the one that does not verify.
        co_await log_event(at.state, "error",
                           "mirror REJECTED journal from " + at.peer + ": " + mismatch_text);
        co_return;
    }
    // The difference holds at `mirror_seq`, so the search finds its first seq at or below it.
    auto first = co_await first_difference(at, memory, own, mirror_seq);
    if (!first) {
        co_await probe_failed(at, first.error());
        co_return;
    }
    co_await tell_divergence(at, memory, *first, mirror_seq);
}

asio::awaitable<bool> check_in_step(MirrorPeer at, MirrorMemory& memory, std::uint64_t mirror_seq) {
    const OwnJournal own = co_await own_journal(at.state);
    auto last = co_await probe_primary(at.endpoint, at.peer, mirror_seq, at.limits, at.deadline);
    if (!last) {
        co_await probe_failed(at, last.error());
        co_return false;
    }
    std::uint64_t primary_seq = mirror_seq;
    if (!*last || (*last)->seq != mirror_seq) {
        // The primary ends before the mirror: find its last seq, the one before the first it lacks.
        SeqBoundary search(0, mirror_seq);
        // Seqs the primary holds fail and those it lacks hold. Example: mirror at 50, primary
        // ending at 30: the search finds 31, and primary_seq is 30.
        while (!search.done()) {
            const std::uint64_t seq = search.probe();
            auto line = co_await probe_primary(at.endpoint, at.peer, seq, at.limits, at.deadline);
            if (!line) {
                co_await probe_failed(at, line.error());
                co_return false;
            }
            if (*line) {
                search.fails(seq);
            } else {
                search.holds(seq);
            }
        }
        primary_seq = search.first() - 1;
    }
    // With primary_seq 0 the primary holds nothing to compare, so the check goes on as for a
    // primary that is behind.
    bool differs = false;
    if (primary_seq > 0) {
        auto d = co_await heads_differ(at, memory, own, primary_seq);
        if (!d) {
            co_await probe_failed(at, d.error());
            co_return false;
        }
        differs = *d;
    }
    if (differs) {
        auto first = co_await first_difference(at, memory, own, primary_seq);
        if (!first) {
            co_await probe_failed(at, first.error());
            co_return false;
        }
        co_await tell_divergence(at, memory, *first, mirror_seq);
        co_return false;
    }
    // Level only when both last seqs match and the heads there agree; the notices are told so.
    if (primary_seq == mirror_seq) {
        memory.notices.in_step();
        co_return true;
    }
    // A primary behind the mirror is logged only when the notices allow it; either way the check
    // returns false.
    if (!memory.notices.ahead(std::chrono::steady_clock::now())) co_return false;
    co_await log_event(at.state, "warn",
                       "mirror journal is ahead of its primary " + at.peer + ": mirror at seq " +
                           std::to_string(mirror_seq) + ", primary at seq " + std::to_string(primary_seq));
    co_return false;
}

}  // namespace harlune
