/*
 * Implements each tick decision as a plain function on SettleState or on a SettleView copy,
 * leaving all locking to the caller. settle_view copies what settle_reason needs. settle_claim and
 * settle_record bracket one prover run by setting and clearing running. settle_reschedule moves
 * the daily time on.
 */
#include "core/settle/settle_steps.hpp"

#include "core/settle/next_daily.hpp"

namespace harlune {

SettleView settle_view(const SettleState& s) {
    return SettleView{s.status.running, s.status.requested, s.status.next_scheduled, s.retry_after};
}

std::optional<std::string> settle_reason(const SettleView& view, std::uint64_t now, std::uint64_t pending,
                                         std::uint64_t max_pending) {
    // The request is checked before retry_after, so it runs even during the back-off. Example:
    // retry_after 1900, now 1000: a request "manual" gives "manual"; without one the result is
    // none.
    if (view.requested) return view.requested;
    if (now < view.retry_after) return std::nullopt;
    if (view.next_scheduled && now >= *view.next_scheduled) return std::string("daily");
    // Example: pending 50 with max_pending 50 gives "50 entries pending". With max_pending 0 this
    // fires on every tick once the back-off has passed.
    if (pending >= max_pending) return std::to_string(pending) + " entries pending";
    return std::nullopt;
}

ClaimResult settle_claim(SettleState& s, std::uint64_t head, std::uint64_t settled, const std::string& reason,
                         std::uint64_t now) {
    if (s.status.running) return ClaimResult::AlreadyRunning;
    // Cleared before the pending check, so a request with nothing to settle is used up rather than
    // retried on each tick.
    s.status.requested.reset();
    if (head <= settled) return ClaimResult::NothingPending;
    s.status.running = true;
    s.status.last_started = now;
    s.status.last_reason = reason;
    return ClaimResult::Claimed;
}

void settle_record(SettleState& s, const ProverOutcome& outcome, std::uint64_t now) {
    SettleStatus& st = s.status;
    st.running = false;
    st.last_finished = now;
    st.last_ok = outcome.ok;
    st.last_error = outcome.error;
    st.last_ms = outcome.ms;
    // A run without a result leaves the earlier tx, root and entries in place, so these can belong
    // to an older run than last_ok.
    if (outcome.result) {
        st.last_tx = outcome.result->tx;
        st.last_root = outcome.result->root;
        st.last_entries = outcome.result->entries;
    }
    // A clock before 1970 reads 0, so the back-off still lasts until 900.
    s.retry_after = outcome.ok ? 0 : now + kSettleRetrySecs;
}

SettleHistoryRecord settle_history_record(const ProverOutcome& outcome, const std::string& reason,
                                          std::uint64_t through, std::uint64_t now) {
    SettleHistoryRecord r;
    if (outcome.result) {
        r.entries = outcome.result->entries;
        r.root = outcome.result->root;
        r.settled_seq = outcome.result->settled_seq;
        r.tx = outcome.result->tx;
    }
    r.error = outcome.error;
    r.ms = outcome.ms;
    r.ok = outcome.ok;
    r.reason = reason;
    r.through = through;
    r.ts = now;
    return r;
}

void settle_reschedule(SettleState& s, std::uint64_t tick_now, std::uint64_t now,
                       std::string_view daily_at_utc) {
    auto& next = s.status.next_scheduled;
    // The test uses the tick's start time. A daily time reached only during the run is kept and
    // fires on the next tick; an unset time stays unset.
    if (next && tick_now >= *next) next = next_daily(now, daily_at_utc);
}

std::string settle_starting_text(const std::string& reason, std::uint64_t settled, std::uint64_t head) {
    // Example: settled 10 and head 15 give "entries 11..=15".
    return "settle: starting (" + reason + "), entries " + std::to_string(settled + 1) +
           "..=" + std::to_string(head);
}

std::string settle_outcome_text(const ProverOutcome& outcome) {
    if (outcome.ok) {
        // A successful outcome without a result is reported as "#0".
        const std::uint64_t through = outcome.result ? outcome.result->settled_seq : 0;
        return "settle: done through #" + std::to_string(through) + " in " + std::to_string(outcome.ms) +
               " ms";
    }
    return "settle FAILED: " + outcome.error.value_or("");
}

}  // namespace harlune
