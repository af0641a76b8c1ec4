#include "core/engine/boot.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <exception>
#include <optional>
#include <string>

#include "core/config/config_paths.hpp"
#include "core/engine/log.hpp"
#include "core/engine/request_meta.hpp"
#include "core/health/health_loop.hpp"
#include "core/journal/journal_replay.hpp"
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
    // Journal: open and verify the chain while every stored entry is replayed into a fresh ledger,
    // in one pass over the file that keeps no entry; an open error wins over a refusal.
    EngineState engine;
    JournaledMarks journaled;
    auto replay = journal_open_replay(
        journal_path(config), engine.ledger,
        [&journaled](const StoredEntry& e) { journaled.note(e.meta_u64("n"), e.meta_string("src")); });
    if (!replay) co_return Error(replay.error().message);
    if (replay->failure) {
        co_return Error("journal replay failed at seq " + std::to_string(replay->failure->seq) + ": " +
                        std::string(reject_text(replay->failure->reason)));
    }
    engine.journal = std::move(replay->journal);
    std::string head_hex = hex_lower(engine.journal.head);
    const std::uint64_t replayed = replay->entries;

    auto events = EventChannel::make(kEventCapacity);

    engine.provenance = load_provenance(config.data_dir / "provenance.json", config.daily_cap_dia_items,
                                        config.daily_cap_nsc_items);
    // Each reader starts after the largest "n" its results file already answers, or the largest "n" the
    // journal holds entries for when that is larger: a request killed between its journal append and its
    // answer is then not carried out a second time.
    const std::uint64_t game_answered = max_result_n(config.results_path);
    engine.outbox = outbox_reader_new(config.outbox_path, start_mark(game_answered, journaled.outbox));
    const std::filesystem::path web_outbox = web_outbox_file(config);
    const std::filesystem::path web_results = web_results_file(config);
    const std::uint64_t web_answered = max_result_n(web_results);
    engine.web_outbox = outbox_reader_new(web_outbox, start_mark(web_answered, journaled.web_outbox));
    const std::optional<std::string> unanswered[] = {
        unanswered_warning(kGameOutboxLabel, game_answered, journaled.outbox),
        unanswered_warning(kWebOutboxLabel, web_answered, journaled.web_outbox),
    };

    auto state = std::make_shared<AppState>(std::move(config), std::move(engine), std::move(events));

    co_await log_event(state, "info", "replayed " + std::to_string(replayed) + " journal entries");
    co_await log_event(state, "info", "journal head " + head_hex);
    for (const auto& warning : unanswered) {
        if (warning) co_await log_event(state, "warn", *warning);
    }

    auto executor = co_await boost::asio::this_coro::executor;
    spawn_engine_tasks(state, executor);
    if (state->config.settle.enabled && state->config.role == Role::Primary) spawn_settle(executor, state);
    if (auto started = co_await p2p_start(state); !started) co_return std::move(started).error();
    co_return state;
}

}  // namespace harlune
