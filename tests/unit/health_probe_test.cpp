/*
 * Tests the sources of the game server's status. read_game_beat accepts the heartbeat file next to
 * the outbox only while its ts is at most 15 seconds old, and a future ts counts as fresh.
 * probe_tcp times a TCP connect to host:port and reports "tcp" with a latency, or "none".
 * probe_game uses a fresh heartbeat before falling back to the TCP probe. Listener gives a real
 * loopback server on a port the kernel chooses, and closed_addr gives a port with nothing
 * listening.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "core/health/game_beat_read.hpp"
#include "core/health/game_probe.hpp"
#include "test_util/run_awaitable.hpp"
#include "test_util/temp_dir.hpp"

using harlune::GameStatus;
using harlune::read_game_beat;
using harlune::test::run_awaitable;
using harlune::test::TempDir;

namespace {

// A fixed "now" in seconds lets staleness be tested without the clock: kNow - 15 is fresh and kNow
// - 16 is stale.
constexpr std::uint64_t kNow = 1'700'000'000;

void write(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p) << text;
}

// players is spliced in as raw text, so tests can pass number text that is out of range.
std::string beat(std::uint64_t ts, const char* players = "3") {
    return std::string("{\"mode\":\"survival\",\"players\":") + players + ",\"ts\":" + std::to_string(ts) +
           "}";
}

// A loopback TCP listener on a free port; `backlog` as given to listen().
struct Listener {
    // The zeroed sockaddr leaves sin_port at 0, so bind takes a free port, and getsockname reads
    // back which one.
    explicit Listener(int backlog) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        ::listen(fd, backlog);
    }
    // Closing in the destructor stops the listening once the Listener leaves scope, which
    // closed_addr relies on.
    ~Listener() { ::close(fd); }
    std::string addr() const { return "127.0.0.1:" + std::to_string(port); }
    int fd;
    int port;
};

// A port with nothing listening: bound, then released.
std::string closed_addr() {
    Listener l(1);
    std::string addr = l.addr();
    // The address is copied out before l's destructor closes the socket on return.
    return addr;
}

GameStatus probe(const std::string& addr) {
    return run_awaitable(harlune::probe_tcp(addr), 2);
}

}  // namespace

TEST(ReadGameBeat, FreshUpToAndIncludingFifteenSeconds) {
    TempDir dir;
    auto path = dir.path() / "mc_status.json";
    write(path, beat(kNow - 15));
    auto g = read_game_beat(path, kNow);
    ASSERT_TRUE(g);
    EXPECT_TRUE(g->up);
    EXPECT_EQ(g->source, "game");
    EXPECT_EQ(g->mode, "survival");
    EXPECT_EQ(g->players, 3u);
    // A heartbeat carries no latency; only the TCP probe measures one.
    EXPECT_FALSE(g->latency_ms);

    write(path, beat(kNow - 16));
    EXPECT_FALSE(read_game_beat(path, kNow));
    write(path, beat(kNow + 3600));  // a clock ahead of ours still counts as fresh
    EXPECT_TRUE(read_game_beat(path, kNow));
}

TEST(ReadGameBeat, MissingPlayersAndBadFiles) {
    TempDir dir;
    auto path = dir.path() / "mc_status.json";
    write(path, "{\"mode\":\"creative\",\"ts\":" + std::to_string(kNow) + "}");
    auto g = read_game_beat(path, kNow);
    ASSERT_TRUE(g);
    // A missing players field leaves players empty, and the beat is still accepted.
    EXPECT_FALSE(g->players);
    EXPECT_EQ(g->mode, "creative");

    EXPECT_FALSE(read_game_beat(dir.path() / "absent.json", kNow));
    // Without ts the beat cannot be dated, so it is refused.
    write(path, "{\"mode\":\"x\"}");
    EXPECT_FALSE(read_game_beat(path, kNow));
    // 4294967296 is 2^32, one past u32, so the whole beat is refused rather than clamped.
    write(path, beat(kNow, "4294967296"));
    EXPECT_FALSE(read_game_beat(path, kNow));
    // A lone 0xFF byte is never valid UTF-8, so the mode text makes the file unreadable.
    write(path, "{\"mode\":\"\xFF\",\"ts\":" + std::to_string(kNow) + "}");
    EXPECT_FALSE(read_game_beat(path, kNow));
}

TEST(HeartbeatPath, ReplacesTheOutboxFileName) {
    // The directory of the outbox path is kept and only the file name is swapped.
    EXPECT_EQ(harlune::heartbeat_path("./data/outbox.jsonl"), "./data/mc_status.json");
    EXPECT_EQ(harlune::heartbeat_path("outbox.jsonl"), "mc_status.json");
}

TEST(ProbeTcp, ListeningServerGivesTcpAndLatency) {
    Listener server(16);
    auto g = probe(server.addr());
    EXPECT_TRUE(g.up);
    EXPECT_EQ(g.source, "tcp");
    ASSERT_TRUE(g.latency_ms);
    // On loopback the connect should finish well under the cut-off that the timeout test shows is
    // about 1.4 to 1.5 seconds.
    EXPECT_LT(*g.latency_ms, harlune::u128{1500});
    EXPECT_FALSE(g.mode);
    EXPECT_FALSE(g.players);
}

TEST(ProbeTcp, HostNameIsResolved) {
    Listener server(16);
    auto g = probe("localhost:" + std::to_string(server.port));
    // localhost may resolve to ::1 first; every address is tried until one connects.
    EXPECT_TRUE(g.up);
    EXPECT_EQ(g.source, "tcp");
}

TEST(ProbeTcp, NothingListeningGivesNone) {
    auto g = probe(closed_addr());
    EXPECT_FALSE(g.up);
    EXPECT_EQ(g.source, "none");
    EXPECT_FALSE(g.latency_ms);
}

TEST(ProbeTcp, MalformedAddressGivesNone) {
    // The addresses cover a missing port, an empty port, a port above 65535, a non-numeric port
    // and an empty host.
    for (const char* addr : {"127.0.0.1", "127.0.0.1:", "127.0.0.1:99999", "127.0.0.1:x", ":25565"}) {
        auto g = probe(addr);
        EXPECT_EQ(g.source, "none") << addr;
    }
}

TEST(ProbeTcp, ServerThatAcceptsNothingInTimeIsCutAtTheLimit) {
    // A listener whose accept queue is full drops further handshakes: connects to it stay pending.
    Listener server(0);
    std::vector<int> fillers;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(server.port));
    // Four non-blocking connects fill the accept queue of the zero-backlog listener, so the
    // probe's own connect is left pending.
    for (int i = 0; i < 4; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(fd);
    }
    auto start = std::chrono::steady_clock::now();
    auto g = probe(server.addr());
    auto took = std::chrono::steady_clock::now() - start;
    // The fillers are closed only after timing, so the queue stays full for the whole probe.
    for (int fd : fillers) ::close(fd);
    EXPECT_FALSE(g.up);
    EXPECT_EQ(g.source, "none");
    // The lower bound shows the probe waits out its limit rather than failing early. The upper
    // bound shows it does not hang.
    EXPECT_GE(took, std::chrono::milliseconds(1400));
    EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(ProbeGame, FreshHeartbeatSkipsTheTcpProbe) {
    TempDir dir;
    // The heartbeat is stamped with the wall clock because probe_game judges freshness against
    // real time, not kNow.
    write(dir.path() / "mc_status.json", beat(static_cast<std::uint64_t>(std::time(nullptr))));
    // The TCP address is closed, so a "game" source can only have come from the heartbeat that
    // heartbeat_path finds beside outbox.jsonl.
    auto g = run_awaitable(harlune::probe_game(dir.path() / "outbox.jsonl", closed_addr()));
    EXPECT_EQ(g.source, "game");
    // other/ holds no heartbeat, so the closed TCP port decides and gives "none".
    auto stale = run_awaitable(harlune::probe_game(dir.path() / "other" / "outbox.jsonl", closed_addr()));
    EXPECT_EQ(stale.source, "none");
}
