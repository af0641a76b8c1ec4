#pragma once
// The health task: every 2 s probe the game, store the result, snapshot the daemon, rewrite
// "health.json" (and "endpoint_id"), publish the snapshot as a Status event. Logs nothing; every failure
// is dropped and the next tick starts afresh.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>

#include "core/shell/app_state.hpp"

namespace harlune {

inline constexpr std::chrono::seconds kHealthPeriod{2};

// One tick, in order: probe_game (no lock), store EngineState.game (engine write lock), snapshot_status,
// write_health, send the Status event.
boost::asio::awaitable<void> health_tick(const AppHandle& state);

// The task body: ticks at once, then every 2 s (missed ticks back to back). Never returns.
boost::asio::awaitable<void> health_loop(AppHandle state);

// Starts health_loop as a detached task on `ex`.
void spawn_health(const boost::asio::any_io_executor& ex, const AppHandle& state);

}  // namespace harlune
