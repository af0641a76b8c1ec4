#pragma once
// Start-up after the configuration is loaded: journal, replay, shared state, tasks, peers.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/config/config.hpp"
#include "core/shell/app_state.hpp"
#include "core/util/error.hpp"

namespace harlune {

// Runs the start-up steps that follow `load_config`, in order, and returns the shared state with every task
// spawned. Any error ends start-up unchanged; the tasks already spawned end with the process.
boost::asio::awaitable<Result<AppHandle>> start_engine(Config config);

// Spawns the periodic engine tasks (outbox, then health) as detached tasks on `executor`.
void spawn_engine_tasks(const AppHandle& state, boost::asio::any_io_executor executor);

// The ledger's seq under the engine read lock.
boost::asio::awaitable<std::uint64_t> read_ledger_seq(const AppHandle& state);

}  // namespace harlune
