#include "core/shell/outbox_loop.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/config/config_paths.hpp"
#include "core/engine/request_meta.hpp"
#include "core/engine/start_mark.hpp"
#include "core/outbox/held_lines.hpp"
#include "core/outbox/results_mark.hpp"
#include "core/shell/handle_outbox_lines.hpp"
#include "core/shell/held_prefix.hpp"
#include "core/shell/log.hpp"

namespace harlune {

namespace asio = boost::asio;

namespace {

// The engine's state of one outbox.
struct OutboxParts {
    std::string_view label;
    OutboxReader EngineState::*reader;
    std::deque<std::string> EngineState::*unwritten;
    std::optional<CarriedLine> EngineState::*journaled;
};
constexpr OutboxParts kGameParts{kGameOutboxLabel, &EngineState::outbox, &EngineState::outbox_unwritten,
                                 &EngineState::outbox_journaled};
constexpr OutboxParts kWebParts{kWebOutboxLabel, &EngineState::web_outbox, &EngineState::web_outbox_unwritten,
                                &EngineState::web_outbox_journaled};

// Reads one outbox under the engine write lock; the lock is released before the lines go anywhere. Nothing
// is read while answers wait to be written. A file found replaced or cut shorter is read again from its
// first line, under the mark its results file and the journal give it, with one warn line. That mark reads
// the results file, the outbox and maybe the whole journal, so it is found without the lock: a replaced
// reader reads nothing until its mark is set, and only this task reads the outboxes.
asio::awaitable<OutboxLines> read_outbox(const AppHandle& state, const OutboxParts& parts,
                                         const std::filesystem::path& results) {
    OutboxLines lines;
    std::filesystem::path outbox;
    std::filesystem::path journal;
    std::optional<CarriedLine> journaled;
    {
        auto engine = co_await state->engine.write();
        if (!((*engine).*parts.unwritten).empty()) co_return lines;
        OutboxReader& reader = (*engine).*parts.reader;
        lines = read_new_lines(reader);
        if (!reader.replaced) co_return lines;
        outbox = reader.path;
        journal = engine->journal.path;
        journaled = (*engine).*parts.journaled;
    }
    const std::uint64_t mark = replaced_outbox_mark(
        max_result_n(results), journaled,
        [&outbox](const std::vector<LineId>& ids) { return outbox_holds_lines(outbox, ids); },
        [&] { return largest_journaled_line_held(journal, parts.label, outbox); });
    std::string notice;
    {
        auto engine = co_await state->engine.write();
        OutboxReader& reader = (*engine).*parts.reader;
        notice = replaced_notice(reader);
        reader.skip_through = mark;
        reader.replaced = false;
        lines = read_new_lines(reader);
    }
    co_await log_event(state, "warn", std::move(notice));
    co_return lines;
}

bool broken(const OutboxReader& reader) {
    return !reader.chain_ok && outbox_exists(reader);
}

// Saves provenance changes that an earlier save failed to write, under the engine write lock; logs the
// outcome when the file's state changed, after the lock is released.
asio::awaitable<void> retry_provenance_save(const AppHandle& state) {
    std::optional<ProvenanceReport> report;
    {
        auto engine = co_await state->engine.write();
        // After a store whose outcome is unknown nothing more is saved: the next start decides.
        if (engine->stopped_answering) co_return;
        report = save_unsaved(engine->provenance);
    }
    if (report) co_await log_event(state, report->level, std::move(report->message));
}

}  // namespace

asio::awaitable<void> outbox_tick(const AppHandle& state, const OutboxLinesHandler& handle) {
    const Config& config = state->config;
    if (config.role == Role::Mirror) co_return;

    OutboxLines game = co_await read_outbox(state, kGameParts, config.results_path);
    co_await handle(state, std::move(game), config.results_path, config.allowed_intents, "outbox");

    const std::filesystem::path web_results = web_results_file(config);
    OutboxLines web = co_await read_outbox(state, kWebParts, web_results);
    co_await handle(state, std::move(web), web_results, config.web_allowed_intents, "web outbox");
    co_await retry_provenance_save(state);

    bool game_broken = false;
    bool web_broken = false;
    {
        auto engine = co_await state->engine.read();
        game_broken = broken(engine->outbox);
        web_broken = broken(engine->web_outbox);
    }
    // log_event takes the engine write lock itself, so the read lock is gone by now.
    if (game_broken) co_await log_event(state, "error", "outbox hash chain broken: refusing further lines");
    if (web_broken)
        co_await log_event(state, "error", "web outbox hash chain broken: refusing further lines");
}

asio::awaitable<void> outbox_loop(AppHandle state) {
    const OutboxLinesHandler handle =
        [](const AppHandle& s, OutboxLines lines, const std::filesystem::path& results,
           const std::vector<std::string>& allowed, const char* label) -> asio::awaitable<void> {
        co_await handle_outbox_lines(s, std::move(lines), results, allowed, label);
    };
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto deadline = std::chrono::steady_clock::now();
    for (;;) {
        timer.expires_at(deadline);
        co_await timer.async_wait(asio::use_awaitable);
        co_await outbox_tick(state, handle);
        // Deadlines advance by the period, not from now: ticks missed while one ran long come back to back.
        deadline += kOutboxPeriod;
    }
}

}  // namespace harlune
