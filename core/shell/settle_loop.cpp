/*
 * Runs settlement: a loop ticks every kSettlePeriod, and each tick decides from the settle state,
 * the ledger head and the settled seq whether to run the external prover. A tick reads a view
 * under the read lock, claims the run under the write lock, then runs the prover with no lock
 * held. It records the outcome, appends history and logs it. Other tasks share the settle state
 * and the ledger, so both are read again between the decision and the claim.
 */
#include "core/shell/settle_loop.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>

#include "core/config/config_paths.hpp"
#include "core/settle/next_daily.hpp"
#include "core/settle/prover_args.hpp"
#include "core/settle/prover_run.hpp"
#include "core/settle/settle_history.hpp"
#include "core/settle/settle_steps.hpp"
#include "core/settle/settled_seq.hpp"
#include "core/shell/boot.hpp"
#include "core/shell/log.hpp"
#include "core/util/time.hpp"
#include "core/util/unicode_text.hpp"

namespace harlune {

namespace asio = boost::asio;

// When the settlement file yields no seq, 0 is used as the settled seq.
std::uint64_t read_settled_seq(const AppState& state) {
    return read_settled_seq_file(state.config.settlement_path).value_or(0);
}

// Uses the canonical path when it resolves and the configured path otherwise, converted through
// utf8_lossy into text for the prover's arguments.
std::string prover_journal_text(const Config& config) {
    std::filesystem::path path = journal_path(config);
    std::error_code ec;
    std::filesystem::path canonical = std::filesystem::canonical(path, ec);
    return text::utf8_lossy((ec ? path : canonical).native());
}

// Program, env, working dir and timeout come straight from the settle config; only the args gain
// the journal path and the `through` seq.
ProverCommand prover_command(const Config& config, std::uint64_t through) {
    ProverCommand cmd;
    cmd.program = config.settle.program;
    cmd.args = prover_args(config.settle.args, prover_journal_text(config), through);
    cmd.env = config.settle.env;
    cmd.working_dir = config.settle.working_dir;
    cmd.timeout_secs = config.settle.timeout_secs;
    return cmd;
}

asio::awaitable<void> settle_tick(const AppHandle& state) {
    const Config& config = state->config;
    SettleView view;
    {
        auto s = co_await state->settle.read();
        view = settle_view(*s);
    }
    // A run already under way ends the tick here, before settle_reschedule.
    if (view.running) co_return;

    // Taken before the ledger reads and any prover run; settle_reschedule later receives both this
    // and a fresh unix_now().
    const std::uint64_t tick_now = unix_now();
    const std::uint64_t head = co_await read_ledger_seq(state);
    const std::uint64_t pending = pending_entries(head, read_settled_seq(*state));
    const auto reason = settle_reason(view, tick_now, pending, config.settle.max_pending);
    // Without a reason the tick also returns before settle_reschedule.
    if (!reason) co_return;

    // Another task may have advanced the ledger or set a request since the decision: read both again.
    const std::uint64_t through = co_await read_ledger_seq(state);
    const std::uint64_t settled = read_settled_seq(*state);
    ClaimResult claim;
    {
        auto s = co_await state->settle.write();
        claim = settle_claim(*s, through, settled, *reason, unix_now());
    }
    // Only Claimed runs the prover; NothingPending logs a line, and any other claim result passes
    // straight on to rescheduling.
    if (claim == ClaimResult::Claimed) {
        co_await log_event(state, "info", settle_starting_text(*reason, settled, through));
        ProverOutcome outcome;
        try {
            // No settle lock is held while the prover runs, so other tasks can read and write the
            // settle state meanwhile.
            outcome = co_await run_prover(prover_command(config, through));
        } catch (const std::exception& e) {
            // The wait itself failed (run_prover handles everything else): recorded like a failed start,
            // so that `running` never stays set.
            outcome = prover_not_started(e.what());
        }
        {
            auto s = co_await state->settle.write();
            // The outcome is recorded in the settle state before the history file is appended and
            // the log line is written.
            settle_record(*s, outcome, unix_now());
        }
        append_settle_history(config.data_dir, settle_history_record(outcome, *reason, through, unix_now()));
        co_await log_event(state, outcome.ok ? "info" : "error", settle_outcome_text(outcome));
    } else if (claim == ClaimResult::NothingPending) {
        co_await log_event(state, "info", kSettleNothingPending);
    }

    // Reached after every claim result, and also after a run whose record step returned normally.
    auto s = co_await state->settle.write();
    settle_reschedule(*s, tick_now, unix_now(), config.settle.daily_at_utc);
}

asio::awaitable<void> settle_loop(AppHandle state) {
    {
        const std::uint64_t now = unix_now();
        auto s = co_await state->settle.write();
        // next_scheduled is set from daily_at_utc before the first tick, so the status has a value
        // from the start.
        s->status.next_scheduled = next_daily(now, state->config.settle.daily_at_utc);
    }
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // The first deadline is now, so the first tick fires at once.
    auto deadline = std::chrono::steady_clock::now();
    for (;;) {
        timer.expires_at(deadline);
        co_await timer.async_wait(asio::use_awaitable);
        // Fixed deadlines: ticks missed while a run was under way fire back to back afterwards.
        deadline += kSettlePeriod;
        try {
            co_await settle_tick(state);
        } catch (const std::exception&) {
            // Only this tick ends (e.g. memory exhausted); the next one starts afresh.
        }
    }
}

// The loop is detached, and no handle is kept to stop it.
void spawn_settle(const asio::any_io_executor& ex, const AppHandle& state) {
    asio::co_spawn(ex, settle_loop(state), asio::detached);
}

}  // namespace harlune
