#include "core/shell/boot.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "core/config/config_paths.hpp"
#include "core/engine/request_meta.hpp"
#include "core/engine/start_mark.hpp"
#include "core/journal/journal_replay.hpp"
#include "core/journal/open_unit.hpp"
#include "core/ledger/reject_reason.hpp"
#include "core/outbox/answered_file.hpp"
#include "core/outbox/held_lines.hpp"
#include "core/outbox/results_mark.hpp"
#include "core/provenance/provenance.hpp"
#include "core/shell/health_loop.hpp"
#include "core/shell/held_prefix.hpp"
#include "core/shell/log.hpp"
#include "core/shell/outbox_loop.hpp"
#include "core/shell/p2p_start.hpp"
#include "core/shell/settle_loop.hpp"
#include "core/util/files.hpp"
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
    std::vector<StartNotice> notices;
    // Provenance first: replay redoes the admissions journaled after the file's seq.
    std::optional<ProvenanceReport> set_aside;
    EngineState engine;
    engine.provenance = load_provenance(config.data_dir / "provenance.json", config.daily_cap_dia_items,
                                        config.daily_cap_nsc_items, &set_aside);
    if (set_aside) notices.push_back({set_aside->level, std::move(set_aside->message)});
    const std::optional<std::uint64_t> prov_seq = engine.provenance.seq;

    // A request cut short by a crash in the middle of its write was never answered: it goes before the
    // journal is read, as a torn line does.
    auto cut = journal_cut_open_unit(journal_path(config));
    if (!cut) co_return Error(cut.error().message);
    if (*cut) notices.push_back({"warn", std::move(**cut)});

    // An answer cut short by a crash is no answer: cut it off, so that the line answered again is whole.
    for (const std::filesystem::path& results : {config.results_path, web_results_file(config)}) {
        Result<std::uint64_t> cut_answer = cut_unterminated_tail(results);
        if (!cut_answer) {
            notices.push_back(
                {"error", "results file " + results.string() + ": " + cut_answer.error().message});
        } else if (*cut_answer > 0) {
            notices.push_back({"warn", "results file " + results.string() + ": cut an unfinished answer of " +
                                           std::to_string(*cut_answer) + " bytes"});
        }
    }
    OutboxStored game{max_result_n(config.results_path), {}, {}};
    OutboxStored web{max_result_n(web_results_file(config)), {}, {}};
    const AnsweredLines answered = read_answered_lines(answered_path(config));
    // Journal: open and verify the chain while every stored entry is replayed into a fresh ledger,
    // in one pass over the file that keeps no entry; an open error wins over a refusal. Each request's
    // first entry tells what is stored of its line.
    Provenance& prov = engine.provenance;
    bool unit_start = true;
    auto replay = journal_open_replay(journal_path(config), engine.ledger, [&](const StoredEntry& e) {
        const bool first = unit_start;
        unit_start = e.meta_u64("more").value_or(0) == 0;
        if (!first) return;
        const std::optional<std::string_view> admit = e.meta_string("admit");
        if (admit && prov_seq && e.validated().seq > *prov_seq) {
            if (auto parsed = parse_admission_text(*admit)) {
                const std::uint64_t ts = e.meta_u64("ts").value_or(0);
                for (const Admission& a : parsed->second) redo_admission(prov, parsed->first, a, ts);
            }
        }
        const std::optional<std::uint64_t> n = e.meta_u64("n");
        const std::optional<std::string_view> src = e.meta_string("src");
        if (!n || !src) return;
        if (*src == kGameOutboxLabel) game.note(*n, e.meta_string("hash"), e.validated(), admit);
        if (*src == kWebOutboxLabel) web.note(*n, e.meta_string("hash"), e.validated(), admit);
    });
    if (!replay) co_return Error(replay.error().message);
    if (replay->failure) {
        co_return Error("journal replay failed at seq " + std::to_string(replay->failure->seq) + ": " +
                        std::string(reject_text(replay->failure->reason)));
    }
    engine.journal = std::move(replay->journal);
    std::string head_hex = hex_lower(engine.journal.head);
    const std::uint64_t replayed = replay->entries;
    if (!prov.seq || *prov.seq != engine.journal.seq) {
        prov.seq = engine.journal.seq;
        if (prov.unsaved) {
            if (auto report = save_unsaved(prov))
                notices.push_back({report->level, std::move(report->message)});
        }
    }

    auto events = EventChannel::make(kEventCapacity);

    auto start = [&](std::string_view label, const std::filesystem::path& outbox,
                     const std::filesystem::path& results, OutboxStored stored,
                     const std::optional<LineId>& answered_last, OutboxAnswers& answers) {
        // An outbox that does not exist yet (or cannot be read) cannot say which chain it is: the marks are
        // taken as made for it, and checked against a line of their chain once it appears (a file that comes
        // back is then not carried out again, and a new chain is told by its hashes).
        const bool exists = disk_outbox_files().open(outbox) != nullptr;
        std::optional<LineId> witness = answered_last;
        if (!witness && stored.last && stored.last->hash)
            witness = LineId{stored.last->n, *stored.last->hash};
        HeldLines held = [&outbox](const std::vector<LineId>& lines) {
            return outbox_holds_lines(outbox, lines);
        };
        if (!exists)
            held = [](const std::vector<LineId>& lines) { return std::vector<bool>(lines.size(), true); };
        OutboxStart s =
            outbox_start(label, outbox.string(), results.string(), std::move(stored),
                         engine.provenance.request, answered_last, held,
                         [&] { return largest_journaled_line_held(journal_path(config), label, outbox); });
        for (StartNotice& n : s.notices) notices.push_back(std::move(n));
        answers.stored = std::move(s.stored_answers);
        answers.floor = s.floor;
        answers.answered_last = answered_last;
        OutboxReader reader = outbox_reader_new(outbox, s.skip_through);
        if (!exists) reader.expect_on_open = std::move(witness);
        return reader;
    };
    engine.outbox = start(kGameOutboxLabel, config.outbox_path, config.results_path, std::move(game),
                          answered.game, engine.outbox_answers);
    engine.web_outbox = start(kWebOutboxLabel, web_outbox_file(config), web_results_file(config),
                              std::move(web), answered.web, engine.web_outbox_answers);

    auto state = std::make_shared<AppState>(std::move(config), std::move(engine), std::move(events));

    co_await log_event(state, "info", "replayed " + std::to_string(replayed) + " journal entries");
    co_await log_event(state, "info", "journal head " + head_hex);
    for (StartNotice& n : notices) {
        // Nobody listens to the log yet, so what an operator must see goes to standard error as well.
        std::string line = "[" + std::string(n.level) + "] " + n.message + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        co_await log_event(state, n.level, std::move(n.message));
    }

    auto executor = co_await boost::asio::this_coro::executor;
    spawn_engine_tasks(state, executor);
    if (state->config.settle.enabled && state->config.role == Role::Primary) spawn_settle(executor, state);
    if (auto started = co_await p2p_start(state); !started) co_return std::move(started).error();
    co_return state;
}

}  // namespace harlune
