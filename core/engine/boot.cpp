#include "core/engine/boot.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <exception>
#include <string>

#include "core/config/config_paths.hpp"
#include "core/engine/log.hpp"
#include "core/health/health_loop.hpp"
#include "core/ledger/apply_entry.hpp"
#include "core/ledger/reject_reason.hpp"
#include "core/outbox/outbox_loop.hpp"
#include "core/outbox/results_mark.hpp"
#include "core/peers/p2p_start.hpp"
#include "core/provenance/provenance.hpp"
#include "core/settle/settle_loop.hpp"
#include "core/util/hex.hpp"

namespace harlune {

void spawn_engine_tasks(const AppHandle& state, boost::asio::any_io_executor executor) {
    // A task never returns; an exception out of one is a broken invariant and ends the process.
    auto rethrow = [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
    };
    boost::asio::co_spawn(executor, outbox_loop(state), rethrow);
    spawn_health(executor, state);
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

    engine.provenance = load_provenance(config.data_dir / "provenance.json", config.daily_cap_dia_items,
                                        config.daily_cap_nsc_items);
    // Each reader starts after the largest "n" its results file already answers.
    engine.outbox = outbox_reader_new(config.outbox_path, max_result_n(config.results_path));
    const std::filesystem::path web_outbox = web_outbox_file(config);
    const std::filesystem::path web_results = web_results_file(config);
    engine.web_outbox = outbox_reader_new(web_outbox, max_result_n(web_results));

    auto state = std::make_shared<AppState>(std::move(config), std::move(engine), std::move(events));

    co_await log_event(state, "info", "replayed " + std::to_string(replayed) + " journal entries");
    co_await log_event(state, "info", "journal head " + head_hex);

    auto executor = co_await boost::asio::this_coro::executor;
    spawn_engine_tasks(state, executor);
    if (state->config.settle.enabled && state->config.role == Role::Primary) spawn_settle(executor, state);
    stored.clear();
    stored.shrink_to_fit();
    if (auto started = co_await p2p_start(state); !started) co_return std::move(started).error();
    co_return state;
}

}  // namespace harlune
