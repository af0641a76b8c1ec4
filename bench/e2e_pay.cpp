// Pay requests per second through the running daemon, next to the two floors a synced ledger is measured
// against in the same directory: a raw write + fdatasync loop of journal-sized lines, and SQLite committing
// one INSERT per transaction (WAL, synchronous=FULL). Also the answer latency, append -> answer line.
//
//   e2e_pay [PAYS] [DIR] [DAEMON] [ROUNDS]   (defaults: 20000, ./bench-data, harlune-sidecar beside this
//                                             program or $HARLUNE_SIDECAR_BIN (an empty DAEMON too), 5)
//
// The daemon runs on a fresh world in DIR; 16 players are funded with deposits. Latency alone is taken
// over 60 lines appended one at a time, each after the previous answer (the outbox poll period of 250 ms
// dominates). Then ROUNDS rounds alternate the raw write+fdatasync loop with PAYS/ROUNDS chained pay
// lines appended at once; each round prints both rates and their ratio, and the summary gives the medians.
// SQLite runs before and after the daemon; their mean is shown.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#if HARLUNE_HAVE_SQLITE
#include <sqlite3.h>
#endif

#include "tests/test_util/outbox_writer.hpp"
#include "tests/test_util/process.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using harlune::test::OutboxWriter;

namespace {

constexpr int kPlayers = 16;
constexpr int kLatencyLines = 60;
constexpr int kBaselineLines = 2000;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

std::string player(int i) {
    return "c0ffee" + std::to_string(100 + i);
}

std::string pay_body(int i) {
    return R"({"type":"pay","from":")" + player(i % kPlayers) + R"(","to":")" + player((i + 1) % kPlayers) +
           R"(","asset":0,"milli":1})";
}

// A journal line of a pay, as the daemon writes it for this benchmark's players: the size that each synced
// write carries.
std::string journal_sized_line() {
    return R"({"kind":3,"seq":123456,"deltas":[{"cls":1,"owner":"51807969536","asset":"minecraft:nether_star",)"
           R"("amt":"-1"},{"cls":1,"owner":"51807969537","asset":"minecraft:nether_star","amt":"1"}],)"
           R"("meta":{"h":"2948f8ff5a504128104d88f3f7fd9f7c7328918902640fa9dc33026cb101b8c1",)"
           R"("hash":"b5e3b267f1d47e852a738f1ffb8a45799f219a659154c365ab47353dd5818522","n":123456,)"
           R"("src":"outbox","ts":1797536470}})"
           "\n";
}

double raw_sync_rate(const fs::path& dir, int lines) {
    const fs::path path = dir / "raw-sync.jsonl";
    fs::remove(path);
    const std::string line = journal_sized_line();
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    auto t0 = Clock::now();
    for (int i = 0; i < lines; ++i) {
        if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
            ::fdatasync(fd) != 0) {
            ::close(fd);
            return 0;
        }
    }
    double s = seconds(Clock::now() - t0);
    ::close(fd);
    fs::remove(path);
    return lines / s;
}

#if HARLUNE_HAVE_SQLITE
double sqlite_rate(const fs::path& dir, int rows) {
    const fs::path path = dir / "sqlite-bench.db";
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix);
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return 0;
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE TABLE entries(seq INTEGER PRIMARY KEY, line TEXT NOT NULL)", nullptr, nullptr,
                 nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO entries(seq, line) VALUES(?, ?)", -1, &insert, nullptr);
    const std::string line = journal_sized_line();
    auto t0 = Clock::now();
    for (int i = 1; i <= rows; ++i) {
        // Autocommit: every INSERT is its own transaction, committed (and synced) before the next.
        sqlite3_bind_int64(insert, 1, i);
        sqlite3_bind_text(insert, 2, line.data(), static_cast<int>(line.size()), SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) break;
        sqlite3_reset(insert);
    }
    double s = seconds(Clock::now() - t0);
    sqlite3_finalize(insert);
    sqlite3_close(db);
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix);
    return rows / s;
}
#endif

// Follows a results file: the time at which each answer "n" was first seen (polled every 200 us).
class AnswerWatch {
  public:
    explicit AnswerWatch(fs::path path) : path_(std::move(path)) {}

    // Reads what was appended since the last call; records the arrival of every new answer.
    void poll() {
        std::ifstream in(path_, std::ios::binary);
        if (!in) return;
        in.seekg(static_cast<std::streamoff>(offset_));
        std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto now = Clock::now();
        buf_ += chunk;
        offset_ += chunk.size();
        std::size_t pos = 0;
        for (std::size_t nl; (nl = buf_.find('\n', pos)) != std::string::npos; pos = nl + 1) {
            const std::string_view line(buf_.data() + pos, nl - pos);
            std::size_t at = line.find("\"n\":");
            if (at == std::string_view::npos) continue;
            std::uint64_t n = std::strtoull(line.data() + at + 4, nullptr, 10);
            if (line.find("\"ok\":false") != std::string_view::npos) ++errors_;
            if (answered_at_.size() <= n) answered_at_.resize(n + 1);
            answered_at_[n] = now;
            last_n_ = std::max(last_n_, n);
        }
        buf_.erase(0, pos);
    }

    // Polls until answer `n` is in, or the limit passes.
    bool wait_for(std::uint64_t n, std::chrono::seconds limit = std::chrono::seconds(600)) {
        auto end = Clock::now() + limit;
        while (!answered(n)) {
            if (Clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            poll();
        }
        return true;
    }

    bool answered(std::uint64_t n) const {
        return n < answered_at_.size() && answered_at_[n] != Clock::time_point{};
    }
    Clock::time_point at(std::uint64_t n) const { return answered_at_[n]; }
    std::uint64_t errors() const { return errors_; }

  private:
    fs::path path_;
    std::uint64_t offset_ = 0;
    std::string buf_;
    std::vector<Clock::time_point> answered_at_;
    std::uint64_t last_n_ = 0;
    std::uint64_t errors_ = 0;
};

struct Percentiles {
    double median_ms = 0, p99_ms = 0;
};

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

Percentiles percentiles(std::vector<double> ms) {
    if (ms.empty()) return {};
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]};
}

fs::path default_daemon() {
    if (const char* env = std::getenv("HARLUNE_SIDECAR_BIN")) return env;
    return fs::read_symlink("/proc/self/exe").parent_path() / "harlune-sidecar";
}

}  // namespace

int main(int argc, char** argv) {
    const int pays = argc > 1 ? std::atoi(argv[1]) : 20000;
    const fs::path dir = fs::absolute(argc > 2 ? argv[2] : "bench-data");
    const fs::path daemon = argc > 3 && argv[3][0] != '\0' ? fs::absolute(argv[3]) : default_daemon();
    const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
    fs::create_directories(dir);

    // SQLite runs before and after the daemon, and their mean is shown.
#if HARLUNE_HAVE_SQLITE
    const double sqlite_before = sqlite_rate(dir, kBaselineLines);
#endif

    // A fresh world: caps far above what the benchmark deposits.
    const fs::path world = dir / "e2e-pay-world";
    fs::remove_all(world);
    fs::create_directories(world / "data");
    harlune::test::write_file(world / "sidecar.toml",
                              "data_dir = \"data\"\noutbox_path = \"data/outbox.jsonl\"\n"
                              "results_path = \"data/results.jsonl\"\nminecraft_addr = \"127.0.0.1:1\"\n"
                              "daily_cap_dia_items = 1000000000\n");
    harlune::test::Process::Options o;
    o.cwd = world;
    o.unset_env = {"HARLUNE_CONFIG",        "HARLUNE_SETTLE",        "HARLUNE_P2P",
                   "HARLUNE_P2P_ALLOWLIST", "HARLUNE_P2P_BOOTSTRAP", "HARLUNE_PROVER_DIR"};
    harlune::test::Process proc(daemon.string(), o);
    if (!proc.started() ||
        !harlune::test::wait_until([&] { return fs::exists(world / "data" / "health.json"); })) {
        std::fprintf(stderr, "daemon %s did not start: %s\n", daemon.c_str(), proc.err().c_str());
        return 1;
    }

    OutboxWriter writer(world / "data" / "outbox.jsonl");
    AnswerWatch watch(world / "data" / "results.jsonl");
    std::vector<std::string> funding;
    for (int i = 0; i < kPlayers; ++i) {
        funding.push_back(R"({"type":"deposit","player":")" + player(i) + R"(","dia":1000000})");
    }
    const std::uint64_t funded = writer.append(funding);
    if (!watch.wait_for(funded)) {
        std::fprintf(stderr, "funding was not answered\n");
        return 1;
    }

    // Latency alone: one line at a time, each after the previous answer. This runs before the throughput
    // run, whose backlog of missed poll ticks is delivered back to back afterwards.
    // A pause of 0 to 250 ms before each line spreads the appends evenly over the poll period.
    std::vector<double> single_ms;
    std::uint32_t jitter = 12345;
    for (int i = 0; i < kLatencyLines; ++i) {
        jitter = jitter * 1664525u + 1013904223u;
        std::this_thread::sleep_for(std::chrono::microseconds((jitter >> 8) % 250000));
        auto t = Clock::now();
        std::uint64_t n = writer.append_one(pay_body(i));
        if (!watch.wait_for(n)) return 1;
        single_ms.push_back(seconds(watch.at(n) - t) * 1000);
    }

    // Throughput, alternating with the floor: each round first runs the raw write+fdatasync loop, then
    // appends its share of the pay lines in one write and waits for every answer. A round's daemon rate
    // runs from its first answer to its last, so the wait for the next outbox tick is not counted; its
    // latency runs from the append. A shared disk's sync rate drifts within a minute: only rates taken
    // side by side are compared.
    struct Round {
        double raw = 0, daemon = 0;
    };
    std::vector<Round> round_rates;
    std::vector<double> loaded_ms;
    const int per_round = std::max(2, pays / rounds);
    for (int r = 0; r < rounds; ++r) {
        Round round;
        round.raw = raw_sync_rate(dir, kBaselineLines);
        std::vector<std::string> bodies;
        for (int i = 0; i < per_round; ++i) bodies.push_back(pay_body(r * per_round + i));
        const std::uint64_t first = writer.last_n() + 1;
        const Clock::time_point appended = Clock::now();
        const std::uint64_t last = writer.append(bodies);
        if (!watch.wait_for(last)) {
            std::fprintf(stderr, "pays were not all answered\n");
            return 1;
        }
        round.daemon = (per_round - 1) / seconds(watch.at(last) - watch.at(first));
        for (std::uint64_t n = first; n <= last; ++n)
            loaded_ms.push_back(seconds(watch.at(n) - appended) * 1000);
        std::printf("round %d  raw write+fdatasync %7.0f/s  daemon %7.0f pays/s  daemon/raw %.3f\n", r + 1,
                    round.raw, round.daemon, round.daemon / round.raw);
        std::fflush(stdout);
        round_rates.push_back(round);
    }

    proc.signal(SIGINT);
    proc.wait();
#if HARLUNE_HAVE_SQLITE
    const double sqlite_after = sqlite_rate(dir, kBaselineLines);
    const double sqlite = (sqlite_before + sqlite_after) / 2;
#endif

    std::vector<double> raws, daemons, ratios;
    for (const Round& r : round_rates) {
        raws.push_back(r.raw);
        daemons.push_back(r.daemon);
        ratios.push_back(r.daemon / r.raw);
    }
    const double daemon_rate = median(daemons);
    const Percentiles loaded = percentiles(loaded_ms);
    const Percentiles single = percentiles(single_ms);
    std::printf("dir                         %s\n", dir.c_str());
    std::printf("daemon pays/s (median)      %10.0f  (%d rounds of %d pays, %llu error answers)\n",
                daemon_rate, rounds, per_round, static_cast<unsigned long long>(watch.errors()));
    std::printf("raw write+fdatasync /s      %10.0f  (median of the rounds)\n", median(raws));
    std::printf("daemon/raw                  %10.3f  (median of the rounds' ratios; min %.3f, max %.3f)\n",
                median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
#if HARLUNE_HAVE_SQLITE
    std::printf("sqlite WAL FULL inserts/s   %10.0f  daemon/sqlite %.2f  (before %.0f, after %.0f)\n", sqlite,
                daemon_rate / sqlite, sqlite_before, sqlite_after);
#else
    std::printf("sqlite                      not built (no libsqlite3)\n");
#endif
    std::printf("latency under load   median %8.1f ms  p99 %8.1f ms\n", loaded.median_ms, loaded.p99_ms);
    std::printf("latency one at a time median %7.1f ms  p99 %8.1f ms\n", single.median_ms, single.p99_ms);
    fs::remove_all(world);
    return 0;
}
