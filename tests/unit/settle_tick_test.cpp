/*
 * Drives settle_tick against a shell script standing in for the prover, then checks what one tick
 * leaves behind: the script's arguments, the engine log, the SettleState and the settle-history
 * file. The fixture writes the script, which records its arguments to args.txt beside itself
 * before running its body. It can also write a settlement file holding the settled seq, and it
 * builds an AppState whose config points at both files with a daily time of 04:00. Tests that need
 * a starting SettleState set it with set_settle before ticking, and read results back through
 * settle_of and logs.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/settle/next_daily.hpp"
#include "core/shell/app_state.hpp"
#include "core/shell/settle_loop.hpp"
#include "core/util/time.hpp"
#include "test_util/run_awaitable.hpp"
#include "test_util/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace harlune;

namespace {

// The prover stand-in: records its arguments, then does what `body` says.
constexpr const char* kRecordArgs = "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.txt\"\n";
// With the default arguments, $6 is the through seq.
constexpr const char* kSucceed =
    "echo "
    "\"{\\\"ok\\\":true,\\\"settled_seq\\\":$6,\\\"entries\\\":2000,\\\"root\\\":\\\"r\\\",\\\"tx\\\":"
    "\\\"t\\\"}\"\n";
// Exits non-zero with text only on stderr, so no result reaches stdout; the failure test expects
// that stderr text at the end of the recorded error.
constexpr const char* kFail = "echo 'disk full' >&2\nexit 1\n";

// Reads the whole file as bytes; a missing file yields an empty string, which lines_of turns into
// no lines.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Keeps only newline-terminated lines, so "a\nb" gives one line, "" gives none, and any text after
// the last newline is dropped.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    return out;
}

struct SettleTickTest : ::testing::Test {
    test::TempDir dir;
    fs::path prover = dir.path() / "prover.sh";
    fs::path settled_file = dir.path() / "settled.json";
    fs::path history = dir.path() / "settle-history.jsonl";

    // The recording line runs before body, so args.txt exists even when body fails or is killed;
    // chmod is needed because the script is run as a program.
    void write_prover(const std::string& body) {
        std::ofstream(prover) << "#!/bin/sh\n" << kRecordArgs << body;
        ::chmod(prover.c_str(), 0755);
    }

    void write_settled(std::uint64_t seq) {
        std::ofstream(settled_file) << "{\"settled_seq\":" << seq << ",\"root\":\"x\"}";
    }

    // By default 2000 pending entries trigger a run and each run may take 30 seconds; the head is
    // ledger_seq and the settled seq comes only from the settlement file, so the pending count is
    // their difference.
    AppHandle make_state(std::uint64_t ledger_seq, std::uint64_t max_pending = 2000,
                         std::uint64_t timeout_secs = 30) {
        Config config;
        config.data_dir = dir.path();
        config.settlement_path = settled_file;
        config.settle.enabled = true;
        config.settle.program = prover.string();
        config.settle.args = default_prover_args();
        config.settle.daily_at_utc = "04:00";
        config.settle.max_pending = max_pending;
        config.settle.timeout_secs = timeout_secs;
        EngineState engine;
        engine.ledger.seq = ledger_seq;
        return std::make_shared<AppState>(std::move(config), std::move(engine),
                                          EventChannel::make(kEventCapacity));
    }

    static void tick(const AppHandle& state) { test::run_awaitable(settle_tick(state), 2); }

    // Returns a copy taken under the read lock, so later ticks do not change it.
    static SettleState settle_of(const AppHandle& state) {
        return test::run_awaitable([](AppHandle s) -> boost::asio::awaitable<SettleState> {
            auto g = co_await s->settle.read();
            co_return *g;
        }(state));
    }

    // Replaces the whole SettleState, so any field not set in value returns to its default.
    static void set_settle(const AppHandle& state, SettleState value) {
        test::run_awaitable([](AppHandle s, SettleState v) -> boost::asio::awaitable<void> {
            auto g = co_await s->settle.write();
            *g = std::move(v);
        }(state, std::move(value)));
    }

    // Each record becomes "level message", the shape the expected strings below use.
    static std::vector<std::string> logs(const AppHandle& state) {
        return test::run_awaitable([](AppHandle s) -> boost::asio::awaitable<std::vector<std::string>> {
            auto e = co_await s->engine.read();
            std::vector<std::string> out;
            for (const auto& r : e->log_records) out.push_back(std::string(r.level) + " " + r.message);
            co_return out;
        }(state));
    }
};

}  // namespace

// Settled 100 and head 2100 give 2000 pending, exactly max_pending, so the prover runs over
// entries 101..=2100; the script echoes $6, so the settled seq it reports is the through seq 2100.
TEST_F(SettleTickTest, EnoughPendingEntriesRunTheProverThroughTheLedgerHead) {
    write_prover(kSucceed);
    write_settled(100);
    auto state = make_state(2100);
    tick(state);

    auto args = lines_of(read_file(dir.path() / "args.txt"));
    ASSERT_EQ(args.size(), 6u);
    EXPECT_EQ(args[3], prover_journal_text(state->config));
    // The sixth argument is the through seq and the fourth equals prover_journal_text of the same
    // config.
    EXPECT_EQ(args[5], "2100");

    auto log = logs(state);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "info settle: starting (2000 entries pending), entries 101..=2100");
    // Only the prefix is compared because the duration varies from run to run.
    EXPECT_EQ(log[1].rfind("info settle: done through #2100 in ", 0), 0u) << log[1];

    auto s = settle_of(state);
    EXPECT_FALSE(s.status.running);
    EXPECT_EQ(s.status.last_ok, true);
    EXPECT_EQ(s.status.last_reason, "2000 entries pending");
    EXPECT_EQ(s.status.last_tx, "t");
    EXPECT_EQ(s.status.last_entries, 2000u);
    EXPECT_EQ(s.retry_after, 0u);

    auto hist = lines_of(read_file(history));
    ASSERT_EQ(hist.size(), 1u);
    const std::string& line = hist[0];
    // The history keys come in sorted order from entries to tx, so the checks pin the start, a
    // middle run after the variable ms, and the last ten characters after the variable ts.
    EXPECT_EQ(line.rfind("{\"entries\":2000,\"error\":null,\"ms\":", 0), 0u) << line;
    EXPECT_NE(
        line.find(",\"ok\":true,\"reason\":\"2000 entries pending\",\"root\":\"r\",\"settled_seq\":2100,"
                  "\"through\":2100,\"ts\":"),
        std::string::npos)
        << line;
    EXPECT_EQ(line.substr(line.size() - 10), ",\"tx\":\"t\"}");
}

// Head 2099 leaves 1999 pending, one below 2000, and no daily time is set, so there is no log, no
// history and no script start.
TEST_F(SettleTickTest, OneEntryShortOfTheBoundRunsNothing) {
    write_prover(kSucceed);
    write_settled(100);
    auto state = make_state(2099);
    tick(state);
    EXPECT_TRUE(logs(state).empty());
    EXPECT_FALSE(fs::exists(history));
    EXPECT_FALSE(fs::exists(dir.path() / "args.txt"));
}

// Without a settlement file the settled seq counts as 0, so head 5 gives 5 pending, which meets a
// max_pending of 5, and the range starts at entry 1.
TEST_F(SettleTickTest, MissingSettlementFileCountsEveryEntryAsPending) {
    write_prover(kSucceed);
    auto state = make_state(5, 5);
    tick(state);
    auto log = logs(state);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], "info settle: starting (5 entries pending), entries 1..=5");
}

// Head 11 over settled 10 is one pending entry, far below 2000, so only the passed daily time can
// start this run; afterwards the next time falls within the coming day.
TEST_F(SettleTickTest, DailyTimeRunsAndMovesOnToTomorrow) {
    write_prover(kSucceed);
    write_settled(10);
    auto state = make_state(11);
    SettleState s;
    s.status.next_scheduled = unix_now() - 1;
    set_settle(state, s);
    tick(state);
    auto after = settle_of(state);
    EXPECT_EQ(after.status.last_reason, "daily");
    ASSERT_TRUE(after.status.next_scheduled);
    EXPECT_GT(*after.status.next_scheduled, unix_now());
    EXPECT_LE(*after.status.next_scheduled, unix_now() + 86400);
}

// Settled 0 and head 3000 give 3000 pending; the failed run sets retry_after at least 899 seconds
// ahead and records null entries, root and settled seq.
TEST_F(SettleTickTest, FailureIsRecordedAndBacksOffTheTriggersButNotARequest) {
    write_prover(kFail);
    write_settled(0);
    auto state = make_state(3000);
    tick(state);

    auto s = settle_of(state);
    EXPECT_EQ(s.status.last_ok, false);
    EXPECT_EQ(s.status.last_error, "no result from prover (exit 1): disk full");
    EXPECT_FALSE(s.status.last_tx);
    EXPECT_GE(s.retry_after, unix_now() + 899);
    auto log = logs(state);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1], "error settle FAILED: no result from prover (exit 1): disk full");
    auto hist = lines_of(read_file(history));
    ASSERT_EQ(hist.size(), 1u);
    EXPECT_EQ(
        hist[0].rfind("{\"entries\":null,\"error\":\"no result from prover (exit 1): disk full\",\"ms\":", 0),
        0u);
    EXPECT_NE(
        hist[0].find("\"ok\":false,\"reason\":\"3000 entries pending\",\"root\":null,\"settled_seq\":null,"
                     "\"through\":3000,"),
        std::string::npos);

    // Within the back-off the pending count does nothing...
    tick(state);
    // Still one history line: the second tick started no prover while retry_after lay ahead.
    EXPECT_EQ(lines_of(read_file(history)).size(), 1u);
    // ...but a request still runs.
    s = settle_of(state);
    s.status.requested = "large redeem";
    set_settle(state, s);
    write_prover(kSucceed);
    tick(state);
    s = settle_of(state);
    EXPECT_EQ(s.status.last_reason, "large redeem");
    EXPECT_EQ(s.status.last_ok, true);
    // A successful requested run clears both the request and the back-off.
    EXPECT_FALSE(s.status.requested);
    EXPECT_EQ(s.retry_after, 0u);
    EXPECT_EQ(lines_of(read_file(history)).size(), 2u);
}

// Head and settled seq are both 50, so the request and the passed daily time find nothing to run:
// the request is dropped, the daily time advances, and no run is started or recorded.
TEST_F(SettleTickTest, RequestWithNothingPendingIsUsedUpWithoutARun) {
    write_prover(kSucceed);
    write_settled(50);
    auto state = make_state(50);
    SettleState s;
    s.status.requested = "large redeem";
    s.status.next_scheduled = unix_now() - 10;
    set_settle(state, s);
    tick(state);
    EXPECT_EQ(logs(state), std::vector<std::string>{"info settle: nothing pending"});
    auto after = settle_of(state);
    EXPECT_FALSE(after.status.requested);
    EXPECT_FALSE(after.status.running);
    EXPECT_FALSE(after.status.last_started);
    EXPECT_GT(*after.status.next_scheduled, unix_now());  // a passed daily time moves on
    EXPECT_FALSE(fs::exists(history));
}

// No settlement file and head 10 give 10 pending over a max_pending of 1; the script sleeps 30
// seconds against a 1 second limit, so the run ends by timeout and the recorded time is at least
// the limit.
TEST_F(SettleTickTest, TimeLimitKillsTheProverAndIsRecorded) {
    write_prover("sleep 30\n");
    auto state = make_state(10, 1, 1);
    tick(state);
    auto s = settle_of(state);
    EXPECT_EQ(s.status.last_error, "prover timed out after 1s");
    EXPECT_GE(*s.status.last_ms, 1000u);
}

// A run already marked running blocks even a request with 5000 pending entries, and the request is
// kept for a later tick.
TEST_F(SettleTickTest, RunningStatusMakesTheTickDoNothing) {
    write_prover(kSucceed);
    auto state = make_state(5000);
    SettleState s;
    s.status.running = true;
    s.status.requested = "large redeem";
    set_settle(state, s);
    tick(state);
    EXPECT_TRUE(logs(state).empty());
    EXPECT_EQ(settle_of(state).status.requested, "large redeem");
}

// spawn_settle runs on its own io_context for 200 ms, and the test expects start-up to have set
// next_scheduled to the next 04:00 from now.
TEST(SettleLoop, StartSetsTheFirstDailyTime) {
    test::TempDir dir;
    Config config;
    config.data_dir = dir.path();
    config.settle.daily_at_utc = "04:00";
    config.settle.max_pending = 2000;
    auto state =
        std::make_shared<AppState>(std::move(config), EngineState{}, EventChannel::make(kEventCapacity));
    boost::asio::io_context io;
    spawn_settle(io.get_executor(), state);
    io.run_for(std::chrono::milliseconds(200));
    auto s = test::run_awaitable([](AppHandle st) -> boost::asio::awaitable<SettleState> {
        auto g = co_await st->settle.read();
        co_return *g;
    }(state));
    EXPECT_EQ(s.status.next_scheduled, next_daily(unix_now(), "04:00"));
}
