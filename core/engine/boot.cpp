#include "core/engine/boot.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <exception>
#include <string>

#include "core/config/config_paths.hpp"
#include "core/engine/log.hpp"
#include "core/outbox/outbox_loop.hpp"
#include "core/outbox/results_mark.hpp"
#include "core/provenance/provenance.hpp"

namespace harlune {

void spawn_engine_tasks(const AppHandle& state, boost::asio::any_io_executor executor) {
    // A task never returns; an exception out of one is a broken invariant and ends the process.
    auto rethrow = [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
    };
    boost::asio::co_spawn(executor, outbox_loop(state), rethrow);
    // Seam: the health task, with its own clone of the handle.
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

    EngineState engine;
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

    spawn_engine_tasks(state, co_await boost::asio::this_coro::executor);
    // Seam: the settlement task on a primary with settlement enabled.
    // Seam: the peer-to-peer start-up; its failure ends start-up.
    co_return state;
}

}  // namespace harlune
