#include "core/shell/outbox_loop.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/config/config_paths.hpp"
#include "core/engine/request_meta.hpp"
#include "core/engine/start_mark.hpp"
#include "core/outbox/held_lines.hpp"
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
    OutboxAnswers EngineState::*answers;
};
constexpr OutboxParts kGameParts{kGameOutboxLabel, &EngineState::outbox, &EngineState::outbox_answers};
constexpr OutboxParts kWebParts{kWebOutboxLabel, &EngineState::web_outbox, &EngineState::web_outbox_answers};

// Reads one outbox under the engine write lock; the lock is released before the lines go anywhere. While
// answers wait to be written nothing is handed on; once none waits, the lines held back for them go first,
// then what is new. A file found replaced or cut shorter is read again from its first line, under the
// mark the last line read from the old file gives it (or the journal, when the new file does not hold
// that line), with one warn line. A file that did not exist at start-up is read only once it holds the
// line its start mark was made for, or else as another chain, with one warn line. The journal's part reads
// the outbox and maybe the whole journal, so it is found without the lock: a reader waiting for its mark
// reads nothing, and only this task reads the outboxes.
asio::awaitable<OutboxLines> read_outbox(const AppHandle& state, const OutboxParts& parts) {
    OutboxLines lines;
    std::filesystem::path outbox;
    std::filesystem::path journal;
    std::optional<LineId> witness;  // a line of the chain the reader's mark was made for
    bool appeared = false;          // the file did not exist at start-up, and does now
    {
        auto engine = co_await state->engine.write();
        OutboxAnswers& kept = (*engine).*parts.answers;
        if (!kept.unwritten.empty()) co_return lines;
        lines.swap(kept.held);
        OutboxReader& reader = (*engine).*parts.reader;
        if (reader.expect_on_open) {
            if (disk_outbox_files().open(reader.path) == nullptr) co_return lines;
            appeared = true;
            witness = reader.expect_on_open;
        } else {
            append_lines(lines, read_new_lines(reader));
            if (!reader.replaced) co_return lines;
            witness = reader.replaced_last;
        }
        outbox = reader.path;
        journal = engine->journal.path;
    }
    bool same_chain = false;
    const std::uint64_t mark = replaced_outbox_mark(
        witness,
        [&](const std::vector<LineId>& ids) {
            std::vector<bool> held = outbox_holds_lines(outbox, ids);
            same_chain = !held.empty() && held.front();
            return held;
        },
        [&] { return largest_journaled_line_held(journal, parts.label, outbox); });
    std::optional<std::string> notice;
    {
        auto engine = co_await state->engine.write();
        OutboxReader& reader = (*engine).*parts.reader;
        if (appeared) {
            reader.expect_on_open.reset();
            if (!same_chain) {
                notice = std::string(parts.label) + " " + outbox.string() + " appeared without line #" +
                         std::to_string(witness->n) +
                         " of the chain its marks were made for; another chain, carried out from #" +
                         std::to_string(mark + 1);
            }
        } else {
            notice = replaced_notice(reader) +
                     (same_chain ? "; the same chain through #" : "; another chain, carried out from #") +
                     std::to_string(same_chain ? mark : mark + 1);
            reader.replaced = false;
        }
        if (!appeared || !same_chain) reader.skip_through = mark;
        if (!same_chain) {
            // What start-up found of the old file names other lines than this file's.
            OutboxAnswers& kept = (*engine).*parts.answers;
            kept.floor = 0;
            kept.stored.clear();
        }
        append_lines(lines, read_new_lines(reader));
    }
    if (notice) co_await log_event(state, "warn", std::move(*notice));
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

    OutboxLines game = co_await read_outbox(state, kGameParts);
    co_await handle(state, std::move(game), config.results_path, config.allowed_intents, "outbox");

    const std::filesystem::path web_results = web_results_file(config);
    OutboxLines web = co_await read_outbox(state, kWebParts);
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
