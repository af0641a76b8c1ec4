#include "core/engine/boot.hpp"

#include <string>

#include "core/config/config_paths.hpp"
#include "core/engine/log.hpp"
#include "core/ledger/apply_entry.hpp"
#include "core/ledger/reject_reason.hpp"
#include "core/util/hex.hpp"

namespace harlune {

void spawn_engine_tasks(const AppHandle& state) {
    (void)state;
    // Seam: the outbox task, then the health task, each with its own clone of the handle.
}

boost::asio::awaitable<std::uint64_t> read_ledger_seq(const AppHandle& state) {
    auto engine = co_await state->engine.read();
    co_return engine->ledger.seq;
}

boost::asio::awaitable<Result<AppHandle>> start_engine(Config config) {
    // Journal: open and verify the chain, then replay every stored entry into a fresh ledger.
    auto opened = journal_open(journal_path(config));
    if (!opened) co_return Error(opened.error().message);
    EngineState engine;
    engine.journal = std::move(opened->journal);
    std::string head_hex = hex_lower(engine.journal.head);
    std::vector<Entry> stored = std::move(opened->entries);
    for (const Entry& entry : stored) {
        std::uint8_t r = apply_entry(engine.ledger, entry);
        if (r != kApplied) {
            co_return Error("journal replay failed at seq " + std::to_string(entry.seq) + ": " +
                            std::string(reject_text(r)));
        }
    }
    const std::size_t replayed = stored.size();

    auto events = EventChannel::make(kEventCapacity);

    // Seam: provenance and the game and web outbox readers with their start-up marks.

    auto state = std::make_shared<AppState>(std::move(config), std::move(engine), std::move(events));

    co_await log_event(state, "info", "replayed " + std::to_string(replayed) + " journal entries");
    co_await log_event(state, "info", "journal head " + head_hex);

    spawn_engine_tasks(state);
    stored.clear();
    stored.shrink_to_fit();
    // Seam: the settlement task on a primary with settlement enabled.
    // Seam: the peer-to-peer start-up; its failure ends start-up.
    co_return state;
}

}  // namespace harlune
