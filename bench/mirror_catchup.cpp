// A mirror catching up a primary's whole journal in one pass, in one process: the primary serves its
// journal through the journal server on a loopback QUIC endpoint, and a mirror with a fresh journal pulls
// it (pull_journal, again at once after a reply that reached the bound) and applies it under the engine
// write lock (apply_pulled_lines: read, chain check, ledger, then one write and one fdatasync per chunk of
// about kMirrorBatchEntries entries of whole request units), the two steps of a mirror pass timed apart:
// one after the other, where the daemon's pass (pull_and_apply) applies a reply while it arrives;
// mirror_catchup_daemons measures that from outside.
//
//   mirror_catchup [ENTRIES] [DIR] [STYLE]     (defaults: 200000, ./bench-data, compact)
//
// STYLE is the journal's lines:
//   compact   deposits and pays between owners 1 to 1000, meta "h" only (about 227 bytes a line);
//   requests  the lines the request handler writes for game outbox lines: deposits and pays between
//             full-width players, meta "hash", "n", "src", "ts" and "h"; a deposit carries "admit", and
//             one of two assets is a unit of two entries whose first has "more":1 (about 420 bytes a
//             line), so that units are cut by the end of a reply and wait for the next pull.
// A tail larger than one reply of at most kJournalReplyMax bytes is taken in several pulls of one pass.
// Prints, from the same run, the catch-up next to start-up's replay of the same journal
// (journal_open_replay into a fresh ledger) and to the floor of one synced line: raw write + fdatasync of
// lines of the journal's mean size in DIR, half of it measured before the catch-up and half after, so
// that disk drift hits both alike. On a directory whose sync costs nothing (tmpfs) the catch-up shows the
// mirror's CPU per entry.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "bench/mirror_catchup_journal.hpp"
#include "core/engine/request_meta.hpp"
#include "core/journal/apply_entry.hpp"
#include "core/journal/chain_step.hpp"
#include "core/journal/journal.hpp"
#include "core/journal/journal_line.hpp"
#include "core/journal/journal_replay.hpp"
#include "core/ledger/ledger.hpp"
#include "core/ledger/reject_reason.hpp"
#include "core/p2p/router.hpp"
#include "core/provenance/provenance.hpp"
#include "core/records/asset_code.hpp"
#include "core/records/delta_build.hpp"
#include "core/shell/app_state.hpp"
#include "core/shell/journal_server.hpp"
#include "core/shell/mirror_sync.hpp"
#include "core/shell/p2p_start.hpp"
#include "core/shell/peer_tasks.hpp"
#include "core/util/hex.hpp"
#include "core/util/time.hpp"

using namespace harlune;
using namespace harlune::bench;
namespace asio = boost::asio;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double thread_cpu_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The journal line of an entry the request handler writes for a game outbox line: full-width owners,
// meta "h", "hash", "n", "src" and "ts". Its size, not its validity, matters.
std::size_t request_line_size(int kind) {
    const u128 player = ~u128{0} >> 1;
    Entry e;
    e.kind = static_cast<std::uint8_t>(kind);
    e.seq = 123456;
    if (kind == 1) {
        e.deltas = {make_delta(1, player, "minecraft:nether_star", 64000)};
    } else {
        e.deltas = {make_delta(1, player, "minecraft:nether_star", -1500),
                    make_delta(1, player - 1, "minecraft:nether_star", 1500)};
    }
    JsonValue meta = request_meta(123456, kGameOutboxLabel, std::string(64, 'f'), 1700000000);
    meta.set("h", std::string(64, 'a'));
    std::string line;
    append_journal_line(line, e, meta);
    return line.size();
}

// Raw write + fdatasync of `count` lines of `line_size` bytes appended to `path`: seconds taken.
double raw_sync_seconds(const std::filesystem::path& path, std::size_t line_size, std::uint64_t count) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) std::exit(4);
    std::string line(line_size - 1, 'x');
    line.push_back('\n');
    const auto t0 = std::chrono::steady_clock::now();
    for (std::uint64_t i = 0; i < count; ++i) {
        if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::exit(4);
        if (::fdatasync(fd) != 0) std::exit(4);
    }
    const double secs = seconds_since(t0);
    ::close(fd);
    return secs;
}

bool same_bytes(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::ifstream fa(a, std::ios::binary);
    std::ifstream fb(b, std::ios::binary);
    std::string ba(1 << 20, '\0');
    std::string bb(1 << 20, '\0');
    for (;;) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount()) return false;
        if (std::string_view(ba).substr(0, static_cast<std::size_t>(fa.gcount())) !=
            std::string_view(bb).substr(0, static_cast<std::size_t>(fb.gcount()))) {
            return false;
        }
        if (!fa || !fb) return !fa && !fb;
    }
}

// An io_context run by two threads (like the daemon's at least two workers), so that a handler that
// blocks one of them, as the mirror's batch does, does not stop the endpoint's timers.
class Runner {
  public:
    Runner() {
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io.run(); });
    }
    ~Runner() {
        work_.reset();
        for (auto& t : threads_) t.join();
    }
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    asio::io_context io;

  private:
    asio::executor_work_guard<asio::io_context::executor_type> work_{io.get_executor()};
    std::vector<std::thread> threads_;
};

p2p::Endpoint loopback_endpoint(asio::io_context& io) {
    p2p::EndpointOptions options;
    options.bind = {asio::ip::make_address_v4("127.0.0.1"), 0};
    auto endpoint = p2p::Endpoint::bind(io.get_executor(), p2p::SecretKey::generate(), options);
    if (!endpoint) {
        std::fprintf(stderr, "bind failed: %s\n", endpoint.error().message.c_str());
        std::exit(1);
    }
    return *endpoint;
}

AppHandle node(Role role, std::string peer, const std::filesystem::path& dir, EngineState engine) {
    Config config;
    config.role = role;
    config.data_dir = dir;
    config.p2p.enabled = true;
    config.p2p.allowlist = {std::move(peer)};
    return std::make_shared<AppState>(std::move(config), std::move(engine),
                                      EventChannel::make(kEventCapacity));
}

struct CatchUp {
    double pull_s = 0;
    double apply_s = 0;
    double apply_cpu_s = 0;
    std::size_t lines = 0;
    std::size_t pulls = 0;
    std::size_t pulled_again = 0;  // entries of units cut by a reply's end, left for the next pull
    std::string error;
    MirrorBatch batch;
};

// One mirror pass as mirror_sync_pass makes it, with its two steps timed: per pull, the ledger's seq
// under the read lock, the pull without a lock, the batch under the write lock; pulls again while a
// reply reached the reply bound.
asio::awaitable<CatchUp> catch_up(AppHandle mirror, p2p::Endpoint endpoint, std::string peer) {
    CatchUp out;
    const MirrorSyncLimits limits;
    const auto deadline = std::chrono::steady_clock::now() + limits.pass_timeout;
    for (bool again = true; again;) {
        std::uint64_t from = 0;
        {
            auto engine = co_await mirror->engine.read();
            from = engine->ledger.seq + 1;
        }
        const auto t0 = std::chrono::steady_clock::now();
        auto reply = co_await pull_journal(endpoint, peer, from, limits, deadline);
        out.pull_s += seconds_since(t0);
        if (!reply) {
            out.error = reply.error().message;
            co_return out;
        }
        out.lines += reply->lines.size();
        ++out.pulls;
        auto engine = co_await mirror->engine.write();
        const double cpu0 = thread_cpu_seconds();
        const auto t1 = std::chrono::steady_clock::now();
        MirrorBatch batch = apply_pulled_lines(*engine, reply->lines, unix_now());
        out.apply_s += seconds_since(t1);
        out.apply_cpu_s += thread_cpu_seconds() - cpu0;
        out.batch.applied += batch.applied;
        out.batch.stopped = batch.stopped;
        again = !batch.stopped && reply->reached_bound && batch.applied > 0;
        if (again) out.pulled_again += reply->lines.size() - batch.applied;
    }
    co_return out;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t n =
        argc > 1 ? std::max<std::uint64_t>(1, std::strtoull(argv[1], nullptr, 10)) : 200000;
    const std::filesystem::path dir = argc > 2 ? argv[2] : "bench-data";
    const std::string_view style_name = argc > 3 ? argv[3] : "compact";
    if (style_name != "compact" && style_name != "requests") {
        std::fprintf(stderr, "usage: mirror_catchup [ENTRIES] [DIR] [compact|requests]\n");
        return 2;
    }
    const Style style = style_name == "requests" ? Style::Requests : Style::Compact;
    std::filesystem::create_directories(dir);
    const auto primary_path = dir / "catchup-primary.jsonl";
    const auto mirror_path = dir / "catchup-mirror.jsonl";
    const auto raw_path = dir / "catchup-raw.jsonl";
    for (const auto& p : {primary_path, mirror_path, raw_path}) std::filesystem::remove(p);

    const std::optional<JournalFile> written = write_journal(primary_path, n, style);
    if (!written) {
        std::fprintf(stderr, "cannot write %s\n", primary_path.c_str());
        return 1;
    }
    if (style == Style::Requests) {
        std::printf(
            "style: requests (the request handler's lines: deposits and pays between full-width players, "
            "meta \"hash\", \"n\", \"src\", \"ts\", \"h\"; %llu deposits of two entries)\n",
            static_cast<unsigned long long>(written->two_entry_units));
    } else {
        std::printf("style: compact (deposits and pays between owners 1 to %llu, meta \"h\" only)\n",
                    static_cast<unsigned long long>(kOwners));
    }
    const auto journal_bytes = std::filesystem::file_size(primary_path);
    const std::size_t mean_line = static_cast<std::size_t>(journal_bytes / n);
    std::printf("journal: %llu entries, %.2f MiB (%zu bytes/line), %.2f of the %zu MiB reply limit\n",
                static_cast<unsigned long long>(n), journal_bytes / 1048576.0, mean_line,
                static_cast<double>(journal_bytes) / kJournalReplyMax, kJournalReplyMax >> 20);
    const std::size_t deposit_line = request_line_size(1);
    const std::size_t pay_line = request_line_size(3);
    std::printf(
        "request handler's lines for comparison: deposit %zu bytes, pay %zu bytes; one reply holds at most "
        "%zu / %zu of them\n",
        deposit_line, pay_line, kJournalReplyMax / deposit_line, kJournalReplyMax / pay_line);

    const std::uint64_t raw_count = std::clamp<std::uint64_t>(n / 20, 200, 10000);
    const double raw_before_s = raw_sync_seconds(raw_path, mean_line, raw_count / 2);

    // Start-up's replay of the primary's journal; the primary then serves what it opened.
    Ledger primary_ledger;
    const auto t_replay = std::chrono::steady_clock::now();
    auto replay = journal_open_replay(primary_path, primary_ledger);
    const double replay_s = seconds_since(t_replay);
    if (!replay || replay->failure || replay->entries != n) {
        std::fprintf(stderr, "replay failed\n");
        return 1;
    }

    auto mirror_open = journal_open(mirror_path);
    if (!mirror_open) {
        std::fprintf(stderr, "mirror journal: %s\n", mirror_open.error().message.c_str());
        return 1;
    }

    CatchUp result;
    double total_s = 0;
    {
        Runner primary_io;
        Runner mirror_io;
        p2p::Endpoint primary_ep = loopback_endpoint(primary_io.io);
        p2p::Endpoint mirror_ep = loopback_endpoint(mirror_io.io);
        mirror_ep.add_heard_address(mirror_ep.id(), primary_ep.id(), primary_ep.local_address());
        primary_ep.add_heard_address(primary_ep.id(), mirror_ep.id(), mirror_ep.local_address());

        EngineState primary_engine;
        primary_engine.ledger = std::move(primary_ledger);
        primary_engine.journal = std::move(replay->journal);
        AppHandle primary = node(Role::Primary, mirror_ep.id().to_text(), dir, std::move(primary_engine));
        EngineState mirror_engine;
        mirror_engine.journal = std::move(mirror_open->journal);
        AppHandle mirror = node(Role::Mirror, primary_ep.id().to_text(), dir, std::move(mirror_engine));

        p2p::Router router(primary_ep);
        if (!router.accept(std::string(kJournalAlpn), journal_proto(primary))) return 1;
        router.spawn();

        const auto t0 = std::chrono::steady_clock::now();
        result = asio::co_spawn(mirror_io.io, catch_up(mirror, mirror_ep, primary_ep.id().to_text()),
                                asio::use_future)
                     .get();
        total_s = seconds_since(t0);
        mirror_ep.close();
        primary_ep.close();
    }
    if (!result.error.empty()) {
        std::fprintf(stderr, "pull failed: %s\n", result.error.c_str());
        return 1;
    }
    if (result.batch.stopped || result.batch.applied != n) {
        std::fprintf(stderr, "batch applied %zu of %llu: %s\n", result.batch.applied,
                     static_cast<unsigned long long>(n), result.batch.stopped.value_or("").c_str());
        return 1;
    }
    if (!same_bytes(primary_path, mirror_path)) {
        std::fprintf(stderr, "the mirror's journal differs from the primary's\n");
        return 1;
    }

    const double raw_after_s = raw_sync_seconds(raw_path, mean_line, raw_count - raw_count / 2);
    const double raw_rate = static_cast<double>(raw_count) / (raw_before_s + raw_after_s);
    const double catchup_rate = static_cast<double>(n) / total_s;
    const double apply_rate = static_cast<double>(n) / result.apply_s;

    std::printf(
        "mirror catch-up: %.0f entries/s, %.3f s in all (the mirror's journal equals the primary's)\n",
        catchup_rate, total_s);
    std::printf(
        "  pull (QUIC, UTF-8 check, split): %.3f s, %.0f entries/s, in %zu pulls (%zu entries of units cut "
        "by a reply's end pulled again)\n",
        result.pull_s, static_cast<double>(n) / result.pull_s, result.pulls, result.pulled_again);
    std::printf(
        "  verify + apply + journal:        %.3f s, %.0f entries/s (thread CPU, user + system, %.3f s = %.1f "
        "us/entry)\n",
        result.apply_s, apply_rate, result.apply_cpu_s, result.apply_cpu_s / static_cast<double>(n) * 1e6);
    std::printf("start-up replay of the same journal: %.0f entries/s (%.3f s); catch-up at %.4f of it\n",
                static_cast<double>(n) / replay_s, replay_s, replay_s / total_s);
    std::printf(
        "baseline raw write+fdatasync of %zu-byte lines in %s: %.0f lines/s (%llu lines; %.0f/s before the "
        "catch-up, %.0f/s after)\n",
        mean_line, dir.c_str(), raw_rate, static_cast<unsigned long long>(raw_count),
        static_cast<double>(raw_count / 2) / raw_before_s,
        static_cast<double>(raw_count - raw_count / 2) / raw_after_s);
    std::printf("mirror / sync floor: catch-up %.3f, verify + apply + journal %.3f\n",
                catchup_rate / raw_rate, apply_rate / raw_rate);

    for (const auto& p : {primary_path, mirror_path, raw_path}) std::filesystem::remove(p);
    return 0;
}
