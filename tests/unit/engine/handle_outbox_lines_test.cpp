// The request handler's shell on a runtime: answers in line order, what is published after the engine lock
// is released and in which order, the settlement request, failed answer writes; and the start-up marks
// that keep a journaled line from being carried out twice.

#include "core/shell/handle_outbox_lines.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/request_meta.hpp"
#include "core/outbox/answered_file.hpp"
#include "core/provenance/player_hex.hpp"
#include "core/records/assets.hpp"
#include "core/records/delta_build.hpp"
#include "core/shell/boot.hpp"
#include "core/util/files.hpp"
#include "test_util/outbox_lines.hpp"
#include "test_util/run_awaitable.hpp"
#include "test_util/temp_dir.hpp"
#include "unit/support/engine_start.hpp"
#include "unit/support/fake_journal_io.hpp"

namespace harlune {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;

std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class HandleLines : public ::testing::Test {
  protected:
    HandleLines() {
        Config config;
        config.data_dir = dir_.path();
        config.settle.enabled = true;
        config.fees = Fees{25, 0};
        EngineState engine;
        engine.journal.file = std::make_unique<test::MemAppendFile>(journal_);
        engine.provenance.caps = {1'000'000'000, 1'000'000'000};
        state_ = std::make_shared<AppState>(std::move(config), std::move(engine),
                                            EventChannel::make(kEventCapacity));
        events_.emplace(state_->events.subscribe());
    }

    void handle(OutboxLines lines, const std::vector<std::string>& allowed = {},
                const char* label = "outbox") {
        test::run_awaitable(handle_outbox_lines(state_, std::move(lines), results_, allowed, label));
    }

    // What went out on `events` since the last call: "entry {summary}" or "[{level}] {message}".
    std::vector<std::string> published() {
        std::vector<std::string> out;
        for (;;) {
            auto r = events_->try_recv();
            if (!std::holds_alternative<Event>(r)) return out;
            const Event& e = std::get<Event>(r);
            if (const auto* entry = std::get_if<std::shared_ptr<const RecentEntry>>(&e)) {
                out.push_back("entry " + (*entry)->summary);
            } else if (const auto* log = std::get_if<LogRecord>(&e)) {
                out.push_back(std::string("[") + log->level + "] " + log->message);
            }
        }
    }

    // The lines held back while answers wait, as the outbox task hands them on once none waits.
    OutboxLines take_held() {
        auto engine = state_->engine.try_write();
        OutboxLines held;
        held.swap((*engine)->outbox_answers.held);
        return held;
    }

    test::TempDir dir_;
    fs::path results_ =
        dir_.path() / "not-yet" / "results.jsonl";  // the directory comes with the first answer
    std::shared_ptr<test::MemFileState> journal_ = std::make_shared<test::MemFileState>();
    AppHandle state_;
    std::optional<EventChannel::Receiver> events_;
};

TEST_F(HandleLines, EveryLineIsAnsweredInOrderAndEachErrorIsLogged) {
    handle({{R"({"type":"deposit","player":"a11ce","dia":5})", 1},
            {"{}", 2},
            {R"({"type":"pay","from":"a11ce","to":"b0b","asset":0,"milli":1000})", 3},
            {R"({"type":"balance","player":"zz"})", 4}});
    EXPECT_EQ(file_text(results_),
              "{\"n\":1,\"ok\":true,\"result\":{\"accepted_dia\":5,\"accepted_nsc\":0,\"return_dia\":0,"
              "\"return_nsc\":0}}\n"
              "{\"error\":\"bad intent: missing field `type` at line 1 column 2\",\"n\":2,\"ok\":false}\n"
              "{\"n\":3,\"ok\":true,\"result\":{}}\n"
              "{\"error\":\"unknown player\",\"n\":4,\"ok\":false}\n");
    EXPECT_EQ(published(),
              (std::vector<std::string>{
                  "entry deposit 1:659918 [minecraft:nether_star 5000]",
                  "[warn] outbox #2 rejected: bad intent: missing field `type` at line 1 column 2",
                  "entry transfer 1:659918 [minecraft:nether_star -1000]",
                  "[warn] outbox #4 rejected: unknown player",
              }));
    auto engine = state_->engine.try_read();
    ASSERT_TRUE(engine);
    EXPECT_EQ((*engine)->accepted, 2u);
    EXPECT_EQ((*engine)->rejected, 0u);
    EXPECT_EQ((*engine)->log_records.size(), 2u);
}

// A tick's requests are carried out one after another on the thread that runs the handler: neither the
// engine lock nor the events of each request go through the executor, so no other thread is woken per
// request. A receiver that waits still gets every event, in order, once the burst ends.
TEST_F(HandleLines, ATicksRequestsCostNoTripThroughTheExecutorEach) {
    OutboxLines lines{{R"({"type":"deposit","player":"a11ce","dia":1000})", 1}};
    for (std::uint64_t n = 2; n <= 201; ++n) {
        // Every fourth pay names an unknown player: rejected, and logged.
        lines.push_back({n % 4 == 0 ? R"({"type":"pay","from":"a11ce","to":"zz","asset":0,"milli":1})"
                                    : R"({"type":"pay","from":"a11ce","to":"b0b","asset":0,"milli":1})",
                         n});
    }
    asio::io_context io;
    std::vector<std::string> seen;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            while (seen.size() < 201) {
                co_await events_->wake()->async_wait(asio::use_awaitable);
                for (std::string& item : published()) seen.push_back(std::move(item));
            }
        },
        asio::detached);
    const std::vector<std::string> allowed;  // outlives the handler: it holds a reference
    asio::co_spawn(io, handle_outbox_lines(state_, std::move(lines), results_, allowed, "outbox"),
                   asio::detached);
    const std::size_t handlers = io.run();
    EXPECT_LT(handlers, 20u);
    ASSERT_EQ(seen.size(), 201u);
    EXPECT_EQ(seen[0], "entry deposit 1:659918 [minecraft:nether_star 1000000]");
    EXPECT_EQ(seen[1], "entry transfer 1:659918 [minecraft:nether_star -1]");
    EXPECT_EQ(seen[3], "[warn] outbox #4 rejected: unknown player id");
    EXPECT_EQ(seen[199], "[warn] outbox #200 rejected: unknown player id");
    EXPECT_EQ(seen[200], "entry transfer 1:659918 [minecraft:nether_star -1]");
}

TEST_F(HandleLines, TypeFilterOfTheWebOutboxAnswersWithoutCarryingOut) {
    handle({{R"({"type":"deposit","player":"a11ce","dia":5})", 7}}, {"balance", "orders"}, "web outbox");
    EXPECT_EQ(file_text(results_),
              "{\"error\":\"intent type deposit is not allowed by this profile\",\"n\":7,\"ok\":false}\n");
    EXPECT_EQ(published(),
              (std::vector<std::string>{
                  "[warn] web outbox #7 rejected: intent type deposit is not allowed by this profile"}));
    EXPECT_TRUE(journal_->bytes.empty());
}

TEST_F(HandleLines, LargeRedeemRequestsSettlementAfterItsEvents) {
    handle({{R"({"type":"deposit","player":"a11ce","dia":64})", 1},
            {R"({"type":"redeem","player":"a11ce","dia":64})", 2}});
    EXPECT_EQ(published(), (std::vector<std::string>{
                               "entry deposit 1:659918 [minecraft:nether_star 64000]",
                               "entry redeem 1:659918 [minecraft:nether_star -64000]",
                               "[info] settlement requested: large redeem",
                           }));
    auto settle = state_->settle.try_read();
    ASSERT_TRUE(settle);
    EXPECT_EQ((*settle)->status.requested, "large redeem");
}

TEST_F(HandleLines, EntriesAndProvenanceChangesRecordTheLineTheyCameFrom) {
    const fs::path file = dir_.path() / "provenance.json";
    {
        auto engine = state_->engine.try_write();
        (*engine)->provenance.path = file;
    }
    handle({{R"({"type":"taint","player":"a11ce","asset":0,"milli":1500,"reason":"dupe"})", 4, "h4"},
            {R"({"type":"pay","from":"a11ce","to":"b0b","asset":0,"milli":1000})", 5, "h5"},
            {R"({"type":"deposit","player":"a11ce","dia":5,"nsc":2})", 6, "h6"}},
           {}, "web outbox");
    // The file names the provenance-only request (the taint); the deposit's admission went into the
    // journal with its credit, and the file says through which seq it holds admissions.
    EXPECT_NE(file_text(file).find(R"("request":{"hash":"h4","n":4,"src":"web outbox"},"seq":2,)"),
              std::string::npos)
        << file_text(file);
    EXPECT_NE(journal_->bytes.find(R"("hash":"h6","more":1,"n":6,"src":"web outbox","ts":)"),
              std::string::npos)
        << journal_->bytes;
    EXPECT_NE(
        journal_->bytes.find(R"({"admit":")" + player_id_hex32(0xa11ce) + R"( 0:3000:1500 1:2000:0","h":)"),
        std::string::npos)
        << journal_->bytes;
}

// A provenance-only request whose save fails stores nothing and is answered with the failure; a deposit's
// admission is stored with its credit, so a failed save of it is reported once and retried by the outbox
// task.
TEST_F(HandleLines, FailedProvenanceSaveRefusesAProvenanceOnlyRequestAndIsRetriedForDeposits) {
    const fs::path blocked = dir_.path() / "blocked";
    ASSERT_FALSE(append_line(blocked, "a file where the directory should be"));
    const fs::path file = blocked / "provenance.json";
    {
        auto engine = state_->engine.try_write();
        (*engine)->provenance.path = file;
    }
    handle({{R"({"type":"taint","player":"a11ce","asset":0,"milli":2000,"reason":"dupe"})", 1, "h1"},
            {R"({"type":"deposit","player":"a11ce","dia":5,"nsc":1})", 2, "h2"}});
    const std::string failed =
        "provenance save to " + file.string() + " failed, nothing stored: Not a directory (os error 20)";
    EXPECT_EQ(
        published(),
        (std::vector<std::string>{
            "[warn] outbox #1 rejected: " + failed,
            "[error] provenance save to " + file.string() +
                " failed: Not a directory (os error 20); the change is kept in memory and the save retried",
            "entry deposit 1:659918 [minecraft:nether_star 5000]",
            "entry deposit 1:659918 [minecraft:netherite_scrap 1000]",
        }));
    EXPECT_EQ(file_text(results_),
              "{\"error\":\"" + failed +
                  "\",\"n\":1,\"ok\":false}\n"
                  "{\"n\":2,\"ok\":true,\"result\":{\"accepted_dia\":5,\"accepted_nsc\":1,\"return_dia\":0,"
                  "\"return_nsc\":0}}\n");
    auto engine = state_->engine.try_read();
    EXPECT_TRUE((*engine)->provenance.taint.empty());
    EXPECT_TRUE((*engine)->provenance.unsaved);
}

TEST_F(HandleLines, TaintIsLoggedBeforeItsAnswer) {
    handle({{R"({"type":"taint","player":"a11ce","asset":0,"milli":1500,"reason":"dupe"})", 1}});
    EXPECT_EQ(published(), (std::vector<std::string>{"[info] taint +1.500 asset 0 for a11ce (dupe)"}));
    EXPECT_EQ(file_text(results_), "{\"n\":1,\"ok\":true,\"result\":{}}\n");
}

TEST_F(HandleLines, FillWhoseFeeIsRefusedIsTakenBackWhole) {
    handle({{R"({"type":"deposit","player":"a11ce","dia":10})", 1},
            {R"({"type":"deposit","player":"b0b","dia":10})", 2},
            {R"({"type":"k_mint","player":"b0b","units":5000})", 3},
            {R"({"type":"offer","player":"a11ce","give":0,"want":2,"price":1000,"milli":3000})", 4}});
    {
        auto engine = state_->engine.try_write();
        ASSERT_TRUE(engine);
        (*engine)->ledger.balances.set(BalanceKey{4, 1, std::string(kKAsset)},
                                       std::numeric_limits<std::uint64_t>::max());
    }
    published();
    handle({{R"({"type":"fill","player":"b0b","order_id":1,"milli":2000})", 5}});
    EXPECT_EQ(published(), (std::vector<std::string>{
                               "[warn] outbox #5 rejected: balance out of range (overdraft or overflow)"}));
    auto engine = state_->engine.try_read();
    EXPECT_EQ((*engine)->recent_entries.back().kind, std::string("post_order"));
    EXPECT_EQ((*engine)->ledger.seq, (*engine)->journal.seq);
}

// An answer that cannot be written waits, and no further line is carried out until it is written: a
// stored line's answer waits (a restart would answer it from the store), and the lines after the batch's
// last stored one, which stored nothing, are held back and carried out again once the answers are out, so
// none is answered from a state that later lines may have changed. The failure and the recovery are
// logged once.
TEST_F(HandleLines, FailedAnswerWriteStopsTheOutboxUntilTheWaitingAnswersAreWritten) {
    const fs::path file = results_;
    results_ = dir_.path();  // a directory: the append cannot open it
    handle({{R"({"type":"deposit","player":"a11ce","dia":2})", 1},
            {R"({"type":"orders"})", 2},
            {R"({"type":"balance","player":"zz"})", 3}});
    std::vector<std::string> logged = published();
    EXPECT_EQ(logged.back(), "[error] outbox results write failed: " + dir_.path().string() +
                                 ": Is a directory (os error 21); the answer is written again next tick, and "
                                 "no further line is carried out until then");
    for (const std::string& line : logged) EXPECT_EQ(line.find("rejected"), std::string::npos) << line;
    {
        auto engine = state_->engine.try_read();
        EXPECT_EQ((*engine)->outbox_answers.unwritten.size(), 1u);
        EXPECT_EQ((*engine)->outbox_answers.held.size(), 2u);
        EXPECT_EQ((*engine)->rejected, 0u);
    }
    handle({});  // still failing: nothing more is logged
    EXPECT_EQ(published(), (std::vector<std::string>{}));
    results_ = file;
    handle({});
    EXPECT_EQ(published(),
              (std::vector<std::string>{"[info] outbox results written again: 1 answers that had waited"}));
    OutboxLines next = take_held();
    next.push_back(OutboxLine{R"({"type":"orders"})", 4});
    handle(std::move(next));
    EXPECT_EQ(file_text(results_),
              "{\"n\":1,\"ok\":true,\"result\":{\"accepted_dia\":2,\"accepted_nsc\":0,\"return_dia\":0,"
              "\"return_nsc\":0}}\n"
              "{\"n\":2,\"ok\":true,\"result\":[]}\n"
              "{\"error\":\"unknown player\",\"n\":3,\"ok\":false}\n"
              "{\"n\":4,\"ok\":true,\"result\":[]}\n");
}

// Lines up to the floor start-up found were carried out before the last stop: one whose effect is stored is
// answered from what is stored, one the reader refuses gets that refusal again (it never depended on the
// state), and any other is left without an answer, named in one warn line; none is carried out again.
// Lines above the floor are carried out. The last line settled goes to the answered file.
TEST_F(HandleLines, LinesUpToTheFloorAreAnsweredFromTheStoreOrLeftButNeverCarriedOutAgain) {
    auto h = [](char c) { return std::string(64, c); };  // a line's hash
    {
        auto engine = state_->engine.try_write();
        (*engine)->outbox_answers.floor = 4;
        (*engine)->outbox_answers.stored.push_back(
            StoredRequest{2, h('2'), StoredRequest::Shape::Empty, 0, 0});
    }
    const char* pay = R"({"type":"pay","from":"a11ce","to":"b0b","asset":0,"milli":1000})";
    handle({{R"({"type":"deposit","player":"a11ce","dia":5})", 1, h('1')},
            {pay, 2, h('2')},
            {R"({"type":"pay"})", 3, h('3')},
            {R"({"type":"orders"})", 4, h('4')},
            {R"({"type":"balance","player":"a11ce"})", 5, h('5')}});
    EXPECT_EQ(file_text(results_),
              "{\"n\":2,\"ok\":true,\"result\":{}}\n"
              "{\"error\":\"bad intent: missing field `from`\",\"n\":3,\"ok\":false}\n"
              "{\"n\":5,\"ok\":true,\"result\":{\"dia_milli\":0,\"kc_milli\":0,\"nsc_milli\":0}}\n");
    const std::vector<std::string> logged = published();
    EXPECT_NE(
        std::find(logged.begin(), logged.end(),
                  "[warn] outbox 2 lines (#1, #4) at or below #4 were carried out before the last stop and "
                  "have no answer in " +
                      results_.string() + " nor anything stored to answer from; not carried out again"),
        logged.end())
        << ::testing::PrintToString(logged);
    auto engine = state_->engine.try_read();
    EXPECT_EQ((*engine)->ledger.seq, 0u);
    EXPECT_EQ(read_answered_lines(dir_.path() / "answered.json"),
              (AnsweredLines{LineId{5, h('5')}, std::nullopt}));
}

// A failed write is cut back: the batch is answered with the failure and nothing of it stays. When the
// cut fails too, the engine halts and the lines stay unanswered for the next start.
TEST_F(HandleLines, FailedJournalWriteIsCutBackOrHaltsWithoutAnswering) {
    handle({{R"({"type":"deposit","player":"a11ce","dia":5})", 1}});
    const std::string before = journal_->bytes;
    journal_->fail_write = true;
    journal_->partial_bytes = 10;
    handle({{R"({"type":"pay","from":"a11ce","to":"b0b","asset":0,"milli":1000})", 2},
            {R"({"type":"orders"})", 3}});
    EXPECT_EQ(file_text(results_).substr(file_text(results_).find('\n') + 1),
              "{\"error\":\"journal write failed, nothing stored: No space left on device (os error "
              "28)\",\"n\":2,\"ok\":false}\n"
              // The query saw the pay that was taken back: it is answered with the failure too.
              "{\"error\":\"journal write failed, nothing stored: No space left on device (os error "
              "28)\",\"n\":3,\"ok\":false}\n");
    EXPECT_EQ(journal_->bytes, before);
    {
        auto engine = state_->engine.try_read();
        EXPECT_FALSE((*engine)->halted);
        EXPECT_EQ((*engine)->ledger.seq, 1u);
        EXPECT_EQ(balance_of((*engine)->ledger, 1, 0xa11ce, kDiaAsset), 5000u);
    }

    journal_->fail_truncate = true;
    const std::string answered = file_text(results_);
    handle({{R"({"type":"pay","from":"a11ce","to":"b0b","asset":0,"milli":1000})", 4},
            {R"({"type":"orders"})", 5}});
    EXPECT_EQ(file_text(results_), answered);
    handle({{R"({"type":"orders"})", 6}});
    EXPECT_EQ(file_text(results_), answered);
    auto engine = state_->engine.try_read();
    EXPECT_TRUE((*engine)->halted);
    EXPECT_TRUE((*engine)->stopped_answering);
}

std::vector<std::string> logged(const EngineState& engine, const char* level) {
    std::vector<std::string> out;
    for (const LogRecord& r : engine.log_records) {
        if (std::string(r.level) == level) out.push_back(r.message);
    }
    return out;
}

// Start-up: lines journaled (here before hashes were kept, so only their place counts) are a floor: the
// lines up to it are never carried out again, though the results file answers fewer.
TEST(StartEngineMarks, JournaledLinesAreAFloorBelowWhichNothingIsCarriedOutAgain) {
    test::TempDir dir;
    Config config;
    config.data_dir = dir.path();
    config.outbox_path = dir.path() / "outbox.jsonl";
    config.results_path = dir.path() / "results.jsonl";
    ASSERT_FALSE(append_line(config.results_path, R"({"n":7,"ok":true,"result":{}})"));
    ASSERT_FALSE(append_line(dir.path() / "web-results.jsonl", R"({"n":5,"ok":true,"result":{}})"));
    {
        auto opened = journal_open(dir.path() / "journal.jsonl");
        ASSERT_TRUE(opened);
        std::uint64_t seq = 0;
        for (auto [n, src] : {std::pair<std::uint64_t, const char*>{7, "outbox"},
                              {8, "outbox"},
                              {9, "outbox"},
                              {2, "web outbox"}}) {
            Entry e;
            e.kind = 1;
            e.seq = ++seq;
            e.deltas.push_back(make_delta(1, 5, kDiaAsset, 1000));
            e.meta = test::meta_without_hash(n, src);  // as a journal written before hashes were kept
            ASSERT_TRUE(journal_append(opened->journal, e));
        }
    }

    AppHandle state = test::started_engine(config);
    ASSERT_TRUE(state);
    auto engine = state->engine.try_read();
    ASSERT_TRUE(engine);
    EXPECT_EQ((*engine)->outbox.skip_through, 7u);
    EXPECT_EQ((*engine)->outbox_answers.floor, 9u);
    EXPECT_EQ((*engine)->web_outbox.skip_through, 5u);
    EXPECT_EQ((*engine)->web_outbox_answers.floor, 5u);
    EXPECT_EQ(logged(**engine, "warn"), std::vector<std::string>{});
}

// The journal holds lines 1 to 3 of an outbox that was archived with its results; a new outbox starts
// again at line 1. Its lines are other lines (other hashes), so all of them are handed on; the same outbox
// would have been skipped through line 3.
TEST(StartEngineMarks, NewOutboxChainAfterRotationIsHandledInFull) {
    for (bool rotated : {true, false}) {
        SCOPED_TRACE(rotated ? "rotated" : "same outbox");
        test::TempDir dir;
        Config config;
        config.data_dir = dir.path();
        config.outbox_path = dir.path() / "outbox.jsonl";
        config.results_path = dir.path() / "results.jsonl";
        test::ChainWriter old_chain;
        std::string old_text;
        {
            auto opened = journal_open(dir.path() / "journal.jsonl");
            ASSERT_TRUE(opened);
            for (std::uint64_t n = 1; n <= 3; ++n) {
                old_text +=
                    old_chain.next(R"({"type":"deposit","player":"a11ce","dia":)" + std::to_string(n) + "}") +
                    "\n";
                Entry e;
                e.kind = 1;
                e.seq = n;
                e.deltas.push_back(make_delta(1, 5, kDiaAsset, 1000));
                e.meta = request_meta(n, "outbox", old_chain.last, 1);
                ASSERT_TRUE(journal_append(opened->journal, e));
            }
        }
        test::ChainWriter new_chain;
        std::string new_text;
        for (int i = 0; i < 3; ++i) new_text += new_chain.next(R"({"type":"orders"})") + "\n";
        std::ofstream(config.outbox_path, std::ios::binary) << (rotated ? new_text : old_text);

        AppHandle state = test::started_engine(config);
        ASSERT_TRUE(state);
        auto engine = state->engine.try_read();
        ASSERT_TRUE(engine);
        EXPECT_EQ((*engine)->outbox.skip_through, 0u);
        if (rotated) {
            EXPECT_EQ(logged(**engine, "warn").back(),
                      "outbox " + config.outbox_path.string() +
                          " does not hold line #3 that the journal holds; carried out from #1");
            EXPECT_TRUE((*engine)->outbox_answers.stored.empty());
        } else {
            // Stored without an answer: answered from the journal when the lines come by, not carried out.
            ASSERT_EQ((*engine)->outbox_answers.stored.size(), 3u);
            EXPECT_EQ((*engine)->outbox_answers.stored.back().n, 3u);
            EXPECT_TRUE(logged(**engine, "warn").empty());
        }
    }
}

// Killed between the provenance save of a taint and its answer: the file holds the change and the line it
// came from, the results file does not answer it, and the line is answered from the store, not carried out
// again.
TEST(StartEngineMarks, LineWhoseProvenanceChangeIsSavedIsAnsweredNotCarriedOutAgain) {
    test::TempDir dir;
    Config config;
    config.data_dir = dir.path();
    config.outbox_path = dir.path() / "outbox.jsonl";
    config.results_path = dir.path() / "results.jsonl";
    test::ChainWriter chain;
    ASSERT_FALSE(append_line(config.outbox_path, chain.next(R"({"type":"orders"})")));
    ASSERT_FALSE(
        append_line(config.outbox_path,
                    chain.next(R"({"type":"taint","player":"a11ce","asset":0,"milli":2000,"reason":"x"})")));
    ASSERT_FALSE(append_line(config.results_path, R"({"n":1,"ok":true,"result":[]})"));
    Provenance saved = load_provenance(dir.path() / "provenance.json", 64, 64);
    record_taint(saved, 0xa11ce, "a11ce", 0, 2000, 1, "x");
    saved.request = ProvenanceRequest{"outbox", 2, chain.last};
    ASSERT_EQ(save_unsaved(saved), std::nullopt);

    AppHandle state = test::started_engine(config);
    ASSERT_TRUE(state);
    auto engine = state->engine.try_read();
    ASSERT_TRUE(engine);
    EXPECT_EQ((*engine)->outbox.skip_through, 1u);
    EXPECT_EQ((*engine)->web_outbox.skip_through, 0u);
    ASSERT_EQ((*engine)->outbox_answers.stored.size(), 1u);
    EXPECT_EQ((*engine)->outbox_answers.stored.front(),
              (StoredRequest{2, chain.last, StoredRequest::Shape::Provenance, 0, 0}));
    EXPECT_EQ((*engine)->provenance.request, saved.request);
}

}  // namespace
}  // namespace harlune
