#pragma once
// The settlement task: on a primary with settlement enabled, every 30 s decide whether to run the prover
// (a request, the daily time, or too many unsettled entries), run it without holding any lock, and record
// the outcome in the SettleStatus, the history file and the log.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <string>

#include "core/config/config.hpp"
#include "core/settle/prover_spawn.hpp"
#include "core/shell/app_state.hpp"

namespace harlune {

inline constexpr std::chrono::seconds kSettlePeriod{30};

// Starts settle_loop as a detached task on `ex`; the handle is not kept. The task is never unwound at
// exit: the process entry calls kill_running_provers for a live run.
void spawn_settle(const boost::asio::any_io_executor& ex, const AppHandle& state);

// The task body: sets the first daily time, then ticks at once and every 30 s (ticks missed during a run
// come back to back). Never returns; an error ends only the tick it happened in.
boost::asio::awaitable<void> settle_loop(AppHandle state);

// One tick (the steps are in settle_steps.hpp). Holds at most one lock at a time and none across the
// prover run, file I/O or logging.
boost::asio::awaitable<void> settle_tick(const AppHandle& state);

// The settlement file's "settled_seq"; 0 when the path is unset or the file gives none. Blocking read,
// no lock.
std::uint64_t read_settled_seq(const AppState& state);

// The journal path handed to the prover: data_dir/"journal.jsonl", canonical and absolute when that
// succeeds, as text (non-UTF-8 parts replaced by U+FFFD).
std::string prover_journal_text(const Config& config);

// The command of one run settling through `through`.
ProverCommand prover_command(const Config& config, std::uint64_t through);

}  // namespace harlune
