/*
 * Tests snapshot_status, which builds a Status from shared AppState. It reads engine counters, the
 * journal head as hex, held balances, settled_seq from the settlement file and an optional audit
 * file. It also reads the endpoint id and peer table behind async locks. When one of those locks
 * is held for writing, the snapshot does not wait: it reports no id, or zero peers. health_tick is
 * run end to end: it stores the game probe in engine state, writes health.json and publishes the
 * Status as an event.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "core/health/status_json.hpp"
#include "core/outbox/outbox_reader.hpp"
#include "core/shell/app_state.hpp"
#include "core/shell/health_loop.hpp"
#include "core/shell/snapshot.hpp"
#include "test_util/run_awaitable.hpp"
#include "test_util/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace harlune;

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A loopback port with nothing listening.
std::string closed_addr() {
    // The socket is bound to port 0 but never listens, and it is closed before the address is
    // returned.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
}

struct SnapshotTest : ::testing::Test {
    test::TempDir dir;

    // vault_dia_milli sets both balances and dia_vault_milli. ledger_seq sets the ledger and
    // journal seq alike. Passing false for with_audit leaves audit_path unset, so no audit is
    // read.
    AppHandle make_state(std::uint64_t vault_dia_milli, std::uint64_t ledger_seq, bool with_audit = true) {
        Config config;
        config.role = Role::Mirror;
        config.data_dir = dir.path();
        config.outbox_path = dir.path() / "outbox.jsonl";
        // A closed address makes every TCP probe in these tests report "none".
        config.minecraft_addr = closed_addr();
        config.settlement_path = dir.path() / "settled.json";
        if (with_audit) config.audit_path = dir.path() / "audit.json";
        EngineState engine;
        // No outbox file exists at this path, so the snapshot reports outbox_present false.
        engine.outbox = outbox_reader_new(config.outbox_path, 0);
        engine.ledger.seq = ledger_seq;
        engine.journal.seq = ledger_seq;
        // Every head byte is 0xab, which the first test expects as "ab" repeated 32 times.
        engine.journal.head.fill(0xab);
        engine.ledger.balances.set(BalanceKey{5, 0, "minecraft:nether_star"}, vault_dia_milli);
        engine.ledger.balances.set(BalanceKey{1, 7, "minecraft:nether_star"}, vault_dia_milli);
        engine.ledger.dia_vault_milli = vault_dia_milli;
        engine.accepted = 4;
        engine.rejected = 1;
        // A last entry at ts 1 makes the age far above 1000 seconds against the real clock.
        engine.last_entry_ts = 1;  // long ago
        return std::make_shared<AppState>(std::move(config), std::move(engine),
                                          EventChannel::make(kEventCapacity));
    }

    void write(const char* name, const std::string& text) { std::ofstream(dir.path() / name) << text; }
};

}  // namespace

TEST_F(SnapshotTest, ReadsEngineSettleAuditAndSettlementFiles) {
    write("audit.json", R"({"ts":99,"dia_items":2,"nsc_items":0})");
    write("settled.json", R"({"settled_seq":5000})");
    auto state = make_state(2500, 4000);
    // The audit's 2 vault items against 2500 held milli, which is 2.5 items, give a present but
    // failing audit.
    Status s = test::run_awaitable(snapshot_status(state));
    EXPECT_EQ(s.role, "mirror");
    EXPECT_FALSE(s.outbox_present);
    EXPECT_TRUE(s.outbox_chain_ok);
    EXPECT_EQ(s.journal_height, 4000u);
    EXPECT_EQ(s.ledger_seq, 4000u);
    EXPECT_EQ(s.accepted, 4u);
    EXPECT_EQ(s.rejected, 1u);
    EXPECT_EQ(s.settled_seq, 5000u);
    EXPECT_EQ(s.pending_entries, 0u);  // settled above the ledger
    EXPECT_EQ(std::get<0>(s.held_milli), 2500u);
    EXPECT_TRUE(s.invariants_ok);
    ASSERT_TRUE(s.audit);
    EXPECT_EQ(s.audit->ts, 99u);
    EXPECT_EQ(s.audit->held_dia_items, 2.5);
    EXPECT_FALSE(s.audit->ok);
    std::string head;
    for (int i = 0; i < 32; ++i) head += "ab";
    EXPECT_EQ(s.journal_head, head);
    EXPECT_GT(*s.last_entry_age_secs, 1000u);
    EXPECT_FALSE(s.endpoint_id);
}

TEST_F(SnapshotTest, AbsentFilesGiveZeroSettledAndNoAudit) {
    auto state = make_state(3000, 12, false);
    Status s = test::run_awaitable(snapshot_status(state));
    EXPECT_EQ(s.settled_seq, 0u);
    // With no settlement file, settled_seq is 0, so all 12 ledger entries are pending.
    EXPECT_EQ(s.pending_entries, 12u);
    EXPECT_FALSE(s.audit);
    // A non-object audit counts zero items. With nothing held, that is ok, and the audit is
    // present because audit_path is set.
    write("audit.json", "[]");
    auto with_audit = make_state(0, 12);
    Status t = test::run_awaitable(snapshot_status(with_audit));
    ASSERT_TRUE(t.audit);
    EXPECT_TRUE(t.audit->ok);
}

TEST_F(SnapshotTest, EndpointIdIsCopiedAndSkippedWhileItsLockIsBusy) {
    auto state = make_state(0, 0);
    auto [free_id, busy_id] = test::run_awaitable(
        [](AppHandle st)
            -> boost::asio::awaitable<std::pair<std::optional<std::string>, std::optional<std::string>>> {
            {
                // The scope drops the write guard so the first snapshot sees the lock free.
                auto id = co_await st->endpoint_id.write();
                *id = std::string(64, 'e');
            }
            Status free = co_await snapshot_status(st);
            // held keeps the write lock across the second snapshot in the same coroutine, so a
            // snapshot that waited for it would never finish.
            auto held = co_await st->endpoint_id.write();
            Status busy = co_await snapshot_status(st);
            co_return std::make_pair(free.endpoint_id, busy.endpoint_id);
        }(state));
    EXPECT_EQ(free_id, std::string(64, 'e'));
    EXPECT_FALSE(busy_id);
}

TEST_F(SnapshotTest, PeersAreCountedAndShownAsZeroWhileTheTableIsBeingWritten) {
    auto state = make_state(0, 0);
    auto [free_count, busy_count] = test::run_awaitable(
        [](AppHandle st) -> boost::asio::awaitable<std::pair<std::uint64_t, std::uint64_t>> {
            {
                auto peers = co_await st->peers.write();
                (*peers)["a"] = PeerInfo{};
                (*peers)["b"] = PeerInfo{};
            }
            Status free = co_await snapshot_status(st);
            // As with the endpoint id, the held write guard must make the peer count read as 0
            // instead of blocking.
            auto held = co_await st->peers.write();
            Status busy = co_await snapshot_status(st);
            co_return std::make_pair(free.peers, busy.peers);
        }(state));
    EXPECT_EQ(free_count, 2u);
    EXPECT_EQ(busy_count, 0u);
}

TEST_F(SnapshotTest, HealthTickStoresTheGameStatusWritesTheReportAndPublishes) {
    auto state = make_state(64000, 3);
    auto rx = state->events.subscribe();
    test::run_awaitable(health_tick(state), 2);

    // try_recv does not wait, so the event must already have been published by the end of
    // health_tick.
    auto item = rx.try_recv();
    ASSERT_TRUE(std::holds_alternative<Event>(item));
    auto* status = std::get_if<std::shared_ptr<const Status>>(&std::get<Event>(item));
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)->minecraft.source, "none");
    EXPECT_EQ(std::get<0>((*status)->held_milli), 64000u);
    std::string want;
    status_to_json(**status, want);
    EXPECT_EQ(read_file(dir.path() / "health.json"), want);
    // No endpoint id was known, so the tick writes no id file.
    EXPECT_FALSE(fs::exists(dir.path() / "endpoint_id"));
    EXPECT_NE(want.find("\"minecraft\":{\"up\":false,\"latency_ms\":null,\"mode\":null,\"players\":null,"
                        "\"source\":\"none\"}"),
              std::string::npos);

    // Reads the engine state back to show health_tick stored the probe result there, not only in
    // the report.
    auto game = test::run_awaitable([](AppHandle st) -> boost::asio::awaitable<GameStatus> {
        auto e = co_await st->engine.read();
        co_return e->game;
    }(state));
    EXPECT_EQ(game.source, "none");
}
