#pragma once
// The decisions of one settlement tick, as pure steps on the value behind the `settle` lock. The task
// shell (settle_loop.cpp) takes the lock around each step and does the waiting, the prover run and the
// logging between them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/settle/prover_outcome.hpp"
#include "core/settle/settle_history.hpp"
#include "core/settle/settle_status.hpp"

namespace harlune {

// What a tick reads under the `settle` read lock before deciding.
struct SettleView {
    bool running = false;
    std::optional<std::string> requested;
    std::optional<std::uint64_t> next_scheduled;
    std::uint64_t retry_after = 0;
};

SettleView settle_view(const SettleState& s);

// The trigger of a tick, first match wins: a request (its text, honoured even during the back-off);
// nothing while now < retry_after; "daily" once the daily time has come; "{n} entries pending" when
// pending reaches max_pending; else nothing.
std::optional<std::string> settle_reason(const SettleView& view, std::uint64_t now, std::uint64_t pending,
                                         std::uint64_t max_pending);

enum class ClaimResult : std::uint8_t {
    AlreadyRunning,  // another claim got there first; nothing changed
    NothingPending,  // head <= settled: the request (if any) is used up, no run
    Claimed,         // running set, with last_started and last_reason
};

// The claim, under the `settle` write lock. Every claim that finds no run under way clears `requested`.
ClaimResult settle_claim(SettleState& s, std::uint64_t head, std::uint64_t settled, const std::string& reason,
                         std::uint64_t now);

// Records a finished run, under the `settle` write lock: running cleared, the last_* fields set (tx, root
// and entries only when the run produced a result), and the back-off: retry_after 0 after success,
// now + 900 s after a failure.
inline constexpr std::uint64_t kSettleRetrySecs = 900;
void settle_record(SettleState& s, const ProverOutcome& outcome, std::uint64_t now);

// The history line of a run, built after the record step.
SettleHistoryRecord settle_history_record(const ProverOutcome& outcome, const std::string& reason,
                                          std::uint64_t through, std::uint64_t now);

// Moves the daily time on when the tick (which started at `tick_now`) found it passed; under the
// `settle` write lock. `now` is the clock read for the new time.
void settle_reschedule(SettleState& s, std::uint64_t tick_now, std::uint64_t now,
                       std::string_view daily_at_utc);

// The log lines of a tick.
std::string settle_starting_text(const std::string& reason, std::uint64_t settled, std::uint64_t head);
// "settle: done through #{} in {} ms" or "settle FAILED: {}".
std::string settle_outcome_text(const ProverOutcome& outcome);
inline constexpr const char* kSettleNothingPending = "settle: nothing pending";

}  // namespace harlune
