/*
 * Tests `outbox_tick`, which on each tick reads the new chained lines of the game outbox and then
 * of the web outbox. It hands each batch, with its results path and allowed intents, to a handler.
 * It also logs broken chains, retries provenance saves that failed, and does nothing on a mirror.
 * The fixture builds the app state over two files in a temporary directory. It runs one tick to
 * completion on its own io_context, with a handler that records each call and whether the engine
 * lock was free at that moment. A last test checks that starting the engine places both readers
 * after the lines already answered in the results files.
 */
#include "core/shell/outbox_loop.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "core/shell/boot.hpp"
#include "core/util/files.hpp"
#include "test_util/outbox_lines.hpp"
#include "test_util/temp_dir.hpp"
#include "unit/support/engine_start.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace harlune;

namespace {

// One handler call as the fixture saw it, kept so tests can check the order and contents of the
// batches.
struct Handed {
    std::string label;
    OutboxLines lines;
    fs::path results;
    std::vector<std::string> allowed;
    bool engine_free;  // the engine lock was not held while the handler ran
};

struct OutboxTickTest : ::testing::Test {
    test::TempDir dir;
    fs::path game = dir.path() / "outbox.jsonl";
    fs::path web = dir.path() / "web-outbox.jsonl";
    std::vector<Handed> handed;

    // Only the game outbox and results paths are set; the web outbox path is given to its reader
    // directly, and the web results path is expected to be derived from the data directory.
    AppHandle make_state(Role role) {
        Config config;
        config.role = role;
        config.data_dir = dir.path();
        config.outbox_path = game;
        config.results_path = dir.path() / "results.jsonl";
        config.allowed_intents = {"pay"};
        config.web_allowed_intents = {"balance"};
        EngineState engine;
        // Both readers start with a mark of 0, so every verified line is handed on.
        engine.outbox = outbox_reader_new(game, 0);
        engine.web_outbox = outbox_reader_new(web, 0);
        return std::make_shared<AppState>(std::move(config), std::move(engine),
                                          EventChannel::make(kEventCapacity));
    }

    // Each call uses a fresh io_context and runs it until the tick's coroutine ends; an exception
    // thrown inside the tick is rethrown out of `io.run` and fails the test.
    void tick(const AppHandle& state) {
        OutboxLinesHandler handler = [this](const AppHandle& s, OutboxLines lines, const fs::path& results,
                                            const std::vector<std::string>& allowed,
                                            const char* label) -> asio::awaitable<void> {
            // If `try_write` succeeds inside the handler, the tick is not holding the engine lock
            // while it hands lines over.
            handed.push_back({label, std::move(lines), results, allowed, s->engine.try_write().has_value()});
            co_return;
        };
        asio::io_context io;
        asio::co_spawn(io, outbox_tick(state, handler), [](std::exception_ptr e) {
            if (e) std::rethrow_exception(e);
        });
        io.run();
    }

    // Gathers every log message and fails the test if any record is not at error level; the
    // provenance test checks its info record separately.
    static std::vector<std::string> errors(const AppHandle& state) {
        std::vector<std::string> out;
        auto engine = state->engine.try_read();
        for (const LogRecord& r : (*engine)->log_records) {
            EXPECT_STREQ(r.level, "error");
            out.push_back(r.message);
        }
        return out;
    }
};

const std::string kGameBroken = "outbox hash chain broken: refusing further lines";
const std::string kWebBroken = "web outbox hash chain broken: refusing further lines";

}  // namespace

TEST_F(OutboxTickTest, HandsTheGameLinesThenTheWebLinesWithoutTheLock) {
    test::ChainWriter g, w;
    ASSERT_FALSE(append_line(game, g.next("{\"type\":\"pay\"}")));
    const std::string pay_hash = g.last;
    ASSERT_FALSE(append_line(game, g.next("{\"type\":\"x\"}")));
    ASSERT_FALSE(append_line(web, w.next("[1]")));
    AppHandle state = make_state(Role::Primary);

    tick(state);
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(handed[0].label, "outbox");
    EXPECT_EQ(handed[0].lines,
              (OutboxLines{{"{\"type\":\"pay\"}", 1, pay_hash}, {"{\"type\":\"x\"}", 2, g.last}}));
    EXPECT_EQ(handed[0].results, dir.path() / "results.jsonl");
    EXPECT_EQ(handed[0].allowed, (std::vector<std::string>{"pay"}));
    EXPECT_EQ(handed[1].label, "web outbox");
    EXPECT_EQ(handed[1].lines, (OutboxLines{{"[1]", 1, w.last}}));
    // The web results file sits in the data directory next to the game one.
    EXPECT_EQ(handed[1].results, dir.path() / "web-results.jsonl");
    EXPECT_EQ(handed[1].allowed, (std::vector<std::string>{"balance"}));
    EXPECT_TRUE(handed[0].engine_free && handed[1].engine_free);
    EXPECT_TRUE(errors(state).empty());

    // Nothing new: both outboxes are still handed on, with empty lists.
    tick(state);
    ASSERT_EQ(handed.size(), 4u);
    EXPECT_TRUE(handed[2].lines.empty() && handed[3].lines.empty());
}

TEST_F(OutboxTickTest, BrokenChainsAreLoggedOnEveryTickWhileTheFileExists) {
    ASSERT_FALSE(append_line(game, "garbage"));
    ASSERT_FALSE(append_line(web, "garbage"));
    AppHandle state = make_state(Role::Primary);
    tick(state);
    EXPECT_EQ(errors(state), (std::vector<std::string>{kGameBroken, kWebBroken}));
    tick(state);
    EXPECT_EQ(errors(state), (std::vector<std::string>{kGameBroken, kWebBroken, kGameBroken, kWebBroken}));

    // With the web file gone, only the game break is logged again, so the four messages become
    // five.
    fs::remove(web);
    tick(state);
    EXPECT_EQ(errors(state).size(), 5u);
    EXPECT_EQ(errors(state).back(), kGameBroken);
}

// Bytes that are not UTF-8, followed by their "\n", can never become a line: the chain breaks there, is
// logged, and the lines behind are read on the next ticks.
TEST_F(OutboxTickTest, LineThatCanNeverBeUtf8IsLoggedAsABrokenChainAndLaterLinesAreRead) {
    test::ChainWriter g;
    // The byte after "caf" is not valid UTF-8 and the line has no chain fields, so the chain
    // breaks on it.
    ASSERT_FALSE(append_line(game, "{\"n\":1,\"body\":\"caf\xE9\"}"));
    ASSERT_FALSE(append_line(game, g.next("{\"type\":\"pay\"}")));
    AppHandle state = make_state(Role::Primary);
    tick(state);
    EXPECT_TRUE(handed[0].lines.empty());
    EXPECT_EQ(errors(state), (std::vector<std::string>{kGameBroken}));
    tick(state);
    // Entries 2 and 3 come from the second tick; the pay line is numbered 1 because the broken
    // line was never accepted.
    EXPECT_EQ(handed[2].lines, (OutboxLines{{"{\"type\":\"pay\"}", 1, g.last}}));
    // The break is logged again on the second tick.
    EXPECT_EQ(errors(state).size(), 2u);
}

TEST_F(OutboxTickTest, MissingOutboxesBreakNothing) {
    AppHandle state = make_state(Role::Primary);
    tick(state);
    EXPECT_EQ(handed.size(), 2u);
    EXPECT_TRUE(errors(state).empty());
}

// A provenance change whose save failed is saved again on later ticks; the failure is reported once per
// run of failures and the recovery once.
TEST_F(OutboxTickTest, UnsavedProvenanceIsRetriedEachTickUntilTheSaveWorks) {
    const fs::path blocked = dir.path() / "blocked";
    // A plain file where the directory should be makes the save fail with "Not a directory".
    ASSERT_FALSE(append_line(blocked, "a file where the directory should be"));
    const fs::path file = blocked / "provenance.json";
    AppHandle state = make_state(Role::Primary);
    {
        auto engine = state->engine.try_write();
        Provenance& prov = (*engine)->provenance;
        prov.path = file;
        record_taint(prov, 7, "7", 0, 2000, 1, "dupe");
    }
    const std::string failed =
        "provenance save to " + file.string() +
        " failed: Not a directory (os error 20); the change is kept in memory and the save "
        "retried";
    tick(state);
    tick(state);
    // Two failing ticks give one error, because a run of failures is reported only once.
    EXPECT_EQ(errors(state), (std::vector<std::string>{failed}));

    fs::remove(blocked);
    // With a real directory in place the next save succeeds; two ticks add only the one recovery
    // record.
    fs::create_directories(blocked);
    tick(state);
    tick(state);
    auto engine = state->engine.try_read();
    ASSERT_EQ((*engine)->log_records.size(), 2u);
    EXPECT_EQ((*engine)->log_records.back().message,
              "provenance saved to " + file.string() + " again after failed saves");
    EXPECT_STREQ((*engine)->log_records.back().level, "info");
    EXPECT_FALSE((*engine)->provenance.unsaved);
    // The saved file holds the taint recorded above: key 7 and 0, amount 2000.
    EXPECT_EQ(load_provenance(file, 1, 1).taint.at(ProvKey{7, 0}), 2000u);
}

TEST_F(OutboxTickTest, MirrorDoesNothing) {
    test::ChainWriter g;
    ASSERT_FALSE(append_line(game, g.next("{}")));
    ASSERT_FALSE(append_line(web, "garbage"));
    AppHandle state = make_state(Role::Mirror);
    tick(state);
    EXPECT_TRUE(handed.empty());
    EXPECT_TRUE(errors(state).empty());
    auto engine = state->engine.try_read();
    // The mirror never reads: the offset stays 0 and the garbage web line never breaks its chain.
    EXPECT_EQ((*engine)->outbox.offset, 0u);
    EXPECT_TRUE((*engine)->web_outbox.chain_ok);
}

TEST(StartEngine, ReadersStartAfterTheAnsweredLinesAndProvenanceIsLoaded) {
    test::TempDir dir;
    Config config;
    config.data_dir = dir.path();
    config.outbox_path = dir.path() / "outbox.jsonl";
    config.results_path = dir.path() / "results.jsonl";
    // This cap of 3 items shows up below as 3000 in the provenance caps.
    config.daily_cap_dia_items = 3;
    // The results files record the last answered line numbers, 7 for the game outbox and 2 for the
    // web outbox; the readers must skip through those numbers.
    ASSERT_FALSE(append_line(config.results_path, "{\"n\":7,\"ok\":true,\"result\":{}}"));
    ASSERT_FALSE(append_line(dir.path() / "web-results.jsonl", "{\"error\":\"x\",\"n\":2,\"ok\":false}"));

    AppHandle state = test::started_engine(config);
    ASSERT_TRUE(state);
    auto engine = state->engine.try_read();
    ASSERT_TRUE(engine);
    EXPECT_EQ((*engine)->outbox.path, config.outbox_path);
    EXPECT_EQ((*engine)->outbox.skip_through, 7u);
    EXPECT_EQ((*engine)->web_outbox.path, dir.path() / "web-outbox.jsonl");
    EXPECT_EQ((*engine)->web_outbox.skip_through, 2u);
    EXPECT_EQ((*engine)->provenance.path, dir.path() / "provenance.json");
    EXPECT_EQ((*engine)->provenance.caps, (std::array<std::uint64_t, 2>{3000, 64000}));
}
