#include "core/engine/boot.hpp"

#include <string>

#include "core/engine/log.hpp"

namespace harlune {

void spawn_engine_tasks(const AppHandle& state) {
    (void)state;
    // Seam: the outbox task, then the health task, each with its own clone of the handle.
}

boost::asio::awaitable<std::uint64_t> read_ledger_seq(const AppHandle& state) {
    auto engine = co_await state->engine.read();
    co_return 0;  // Seam: the ledger's seq once the ledger joins the engine state.
}

boost::asio::awaitable<Result<AppHandle>> start_engine(Config config) {
    // Journal: open, verify the chain and remember the head; replay into a fresh ledger.
    // Seam: journal_open + replay ("journal replay failed at seq {}: {}").
    std::size_t replayed = 0;
    std::string head_hex(64, '0');

    auto events = EventChannel::make(kEventCapacity);

    // Seam: provenance and the game and web outbox readers with their start-up marks.

    auto state = std::make_shared<AppState>(std::move(config), EngineState{}, std::move(events));

    co_await log_event(state, "info", "replayed " + std::to_string(replayed) + " journal entries");
    co_await log_event(state, "info", "journal head " + head_hex);

    spawn_engine_tasks(state);
    // Seam: the settlement task on a primary with settlement enabled.
    // Seam: the peer-to-peer start-up; its failure ends start-up.
    co_return state;
}

}  // namespace harlune
