// The request handler's shell on a runtime: answers in line order, what is published after the engine lock
// is released and in which order, the settlement request, failed answer writes; and the start-up marks
// that keep a journaled line from being carried out twice.

#include "core/engine/handle_outbox_lines.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/boot.hpp"
#include "core/engine/request_meta.hpp"
#include "core/records/assets.hpp"
#include "core/records/delta_build.hpp"
#include "core/util/files.hpp"
#include "test_util/run_awaitable.hpp"
#include "test_util/temp_dir.hpp"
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

TEST_F(HandleLines, TaintIsLoggedBeforeItsAnswer) {
    handle({{R"({"type":"taint","player":"a11ce","asset":0,"milli":1500,"reason":"dupe"})", 1}});
    EXPECT_EQ(published(), (std::vector<std::string>{"[info] taint +1.500 asset 0 for a11ce (dupe)"}));
    EXPECT_EQ(file_text(results_), "{\"n\":1,\"ok\":true,\"result\":{}}\n");
}

TEST_F(HandleLines, FillWhoseFeeIsRefusedPublishesNoEntry) {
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
    EXPECT_EQ((*engine)->recent_entries.back().summary, "fill 2:1 [minecraft:nether_star -2000]");
}

TEST_F(HandleLines, FailedAnswerWriteIsLoggedThenTheRejection) {
    results_ = dir_.path();  // a directory: the append cannot open it
    handle({{R"({"type":"orders"})", 1}, {R"({"type":"balance","player":"zz"})", 2}});
    EXPECT_EQ(published(), (std::vector<std::string>{
                               "[error] outbox results write failed: Is a directory (os error 21)",
                               "[error] outbox results write failed: Is a directory (os error 21)",
                               "[warn] outbox #2 rejected: unknown player",
                           }));
}

TEST_F(HandleLines, AfterAJournalWriteFailureEveryRequestIsAnsweredHalted) {
    handle({{R"({"type":"deposit","player":"a11ce","dia":5})", 1}});
    journal_->fail_write = true;
    handle({{R"({"type":"pay","from":"a11ce","to":"b0b","asset":0,"milli":1000})", 2},
            {R"({"type":"orders"})", 3}});
    EXPECT_EQ(
        file_text(results_).substr(file_text(results_).find('\n') + 1),
        "{\"error\":\"journal write failed, halting: No space left on device (os error "
        "28)\",\"n\":2,\"ok\":false}\n"
        "{\"error\":\"sidecar halted after a journal write failure; restart it\",\"n\":3,\"ok\":false}\n");
    auto engine = state_->engine.try_read();
    EXPECT_TRUE((*engine)->halted);
}

// Start-up: a line whose entries reached the journal but whose answer did not is not handed on again.
TEST(StartEngineMarks, JournaledLinesRaiseTheMarkAndAnUnansweredOneIsWarnedOnce) {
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
            e.meta = request_meta(n, src, 1);
            ASSERT_TRUE(journal_append(opened->journal, e));
        }
    }

    asio::io_context io;
    std::optional<Result<AppHandle>> started;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { started.emplace(co_await start_engine(config)); },
        [](std::exception_ptr e) {
            if (e) std::rethrow_exception(e);
        });
    while (!started) io.run_one();
    ASSERT_TRUE(*started);
    auto engine = (**started)->engine.try_read();
    ASSERT_TRUE(engine);
    EXPECT_EQ((*engine)->outbox.skip_through, 9u);
    EXPECT_EQ((*engine)->web_outbox.skip_through, 5u);
    std::vector<std::string> warnings;
    for (const LogRecord& r : (*engine)->log_records) {
        if (std::string(r.level) == "warn") warnings.push_back(r.message);
    }
    EXPECT_EQ(warnings,
              (std::vector<std::string>{"outbox #9 was journaled but has no answer; not carried out again"}));
}

}  // namespace
}  // namespace harlune
