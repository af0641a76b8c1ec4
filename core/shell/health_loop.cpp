/*
 * Runs the health task. Each tick probes the game with no lock held, stores the result under the
 * engine write lock, then snapshots the daemon, writes the health file and broadcasts the
 * snapshot. The loop ticks on a fixed schedule and drops any exception a tick throws, so the next
 * tick starts afresh.
 */
#include "core/shell/health_loop.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <memory>

#include "core/health/game_probe.hpp"
#include "core/health/health_file.hpp"
#include "core/shell/snapshot.hpp"

namespace harlune {

namespace asio = boost::asio;

asio::awaitable<void> health_tick(const AppHandle& state) {
    GameStatus game = co_await probe_game(state->config.outbox_path, state->config.minecraft_addr);
    {
        auto engine = co_await state->engine.write();
        engine->game = std::move(game);
    }
    auto status = std::make_shared<const Status>(co_await snapshot_status(state));
    write_health(state->config.data_dir, *status);
    state->events.send(Event(std::move(status)));  // nobody listening is fine
}

asio::awaitable<void> health_loop(AppHandle state) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // The deadline starts at now, so the first tick runs at once. Each later deadline is the
    // previous one plus kHealthPeriod, not now plus the period, so a tick that overruns makes the
    // timer fire again at once and the missed ticks run back to back.
    auto deadline = std::chrono::steady_clock::now();
    for (;;) {
        timer.expires_at(deadline);
        co_await timer.async_wait(asio::use_awaitable);
        deadline += kHealthPeriod;
        try {
            co_await health_tick(state);
        } catch (const std::exception&) {
            // Dropped like every other failure of this task.
        }
    }
}

void spawn_health(const asio::any_io_executor& ex, const AppHandle& state) {
    asio::co_spawn(ex, health_loop(state), asio::detached);
}

}  // namespace harlune
