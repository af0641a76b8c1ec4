// Start-up replay speed: what start-up does with the journal (journal_open_replay: read, parse,
// chain check and apply every entry to a fresh ledger in one pass, noting each entry's request
// "n" and "src"), over a generated journal of mixed entries whose meta is what the request
// handler writes.
//
//   journal_replay [ENTRIES] [DIR]     (defaults: 1000000, ./bench-data)
//
// Prints entries/s against the 1,000,000/s goal and peak RSS (VmHWM) against 3x the file size,
// and, as baselines from the same process, the rate of reading and splitting the file alone and
// of reading it and parsing every line with entry_from_json (the general JSON reader). The
// journal is generated in a child process so that its memory does not count; it is kept for
// later runs (REGENERATE=1 makes a new one).
//
// Start-up reads and chains a journal this large on a second thread while the caller applies;
// REPLAY_THREADS=1 keeps the replay on one thread, for comparison in the same build.
// REPLAY_ONLY=1 skips the baselines, for profiling and for bench/replay_rounds.sh, which
// alternates two builds.
#include "core/journal/journal_replay.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/engine/request_meta.hpp"
#include "core/engine/start_mark.hpp"
#include "core/journal/apply_entry.hpp"
#include "core/journal/chain_step.hpp"
#include "core/journal/journal.hpp"
#include "core/journal/journal_line.hpp"
#include "core/journal/line_reader.hpp"
#include "core/ledger/ledger.hpp"
#include "core/ledger/reject_reason.hpp"
#include "core/records/delta_build.hpp"
#include "core/util/hex.hpp"

using namespace harlune;

namespace {

constexpr std::string_view kDia = "minecraft:nether_star";
constexpr std::string_view kNsc = "minecraft:netherite_scrap";

// Builds valid entries near the ledger's state: 20% deposits, 40% transfers, 15% orders
// posted, 20% fills, 5% cancels. An entry the ledger would refuse becomes a deposit.
class Generator {
  public:
    Generator() : rng_(42) {
        for (int i = 0; i < 10000; ++i) players_.push_back((static_cast<u128>(rng_()) << 64) | rng_());
    }

    // The outbox line hash journaled with each entry: its size, not its value, matters here.
    static constexpr std::string_view kLineHash =
        "5f0c9a1e3b7d2468ace013579bdf2468ace013579bdf2468ace013579bdf2468";

    Entry next() {
        const std::uint64_t seq = ledger_.seq + 1;
        Entry e = pick(seq);
        if (apply_entry(ledger_, e) != kApplied) {
            e = deposit(seq, player(), asset(), 1000 * (1 + roll(20)));
            if (apply_entry(ledger_, e) != kApplied) std::abort();
        }
        if (e.kind == 4) open_.push_back(e.aux->order_id ? *parse_unsigned_decimal(*e.aux->order_id) : 0);
        e.meta = request_meta(seq, kGameOutboxLabel, kLineHash, std::uint64_t{1700000000} + seq / 10);
        return e;
    }

  private:
    Entry pick(std::uint64_t seq) {
        const int r = roll(100);
        if (r < 20) return deposit(seq, player(), asset(), 1000 * (1 + roll(50)));
        if (r < 60) {
            Entry e;
            e.kind = 3;
            e.seq = seq;
            const i128 amt = 100 * (1 + roll(50));
            const std::string_view a = asset();
            e.deltas = {make_delta(1, player(), a, -amt),
                        roll(10) == 0 ? make_delta(4, 1, a, amt) : make_delta(1, player(), a, amt)};
            return e;
        }
        if (r < 75) {
            const bool dia = roll(2) == 0;
            const u128 id = next_order_id(ledger_);
            Entry e;
            e.kind = 4;
            e.seq = seq;
            const i128 qty = 1000 * (1 + roll(5));
            const u128 maker = player();
            const std::string_view give = dia ? kDia : kNsc;
            e.deltas = {make_delta(1, maker, give, -qty), make_delta(2, id, give, qty)};
            e.aux = Aux{u128_to_decimal(id), std::string(give), std::string(dia ? kNsc : kDia),
                        std::to_string(500 * (1 + roll(6)))};
            return e;
        }
        if (open_.empty()) return deposit(seq, player(), asset(), 1000);
        const std::size_t at =
            static_cast<std::size_t>(roll(static_cast<int>(std::min<std::size_t>(open_.size(), 1000))));
        const u128 id = open_[open_.size() - 1 - at];
        const Order& o = ledger_.order_book.at(id);
        const i128 escrow = balance_of(ledger_, 2, id, o.give);
        Entry e;
        e.seq = seq;
        e.aux = Aux{u128_to_decimal(id), o.give, o.want, std::to_string(o.price)};
        if (r < 95 && escrow >= 1000) {
            e.kind = 6;
            const u128 taker = player();
            const i128 q = 1000;
            const i128 p = q * static_cast<i128>(o.price) / 1000;
            e.deltas = {make_delta(2, id, o.give, -q), make_delta(1, taker, o.give, q),
                        make_delta(1, taker, o.want, -p), make_delta(1, o.owner, o.want, p)};
            return e;
        }
        e.kind = 5;
        e.deltas = {make_delta(2, id, o.give, -escrow), make_delta(1, o.owner, o.give, escrow)};
        open_.erase(open_.end() - 1 - static_cast<std::ptrdiff_t>(at));
        return e;
    }

    static Entry deposit(std::uint64_t seq, u128 who, std::string_view a, i128 milli) {
        Entry e;
        e.kind = 1;
        e.seq = seq;
        e.deltas = {make_delta(1, who, a, milli)};
        return e;
    }
    int roll(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }
    u128 player() { return players_[static_cast<std::size_t>(roll(static_cast<int>(players_.size())))]; }
    std::string_view asset() { return roll(2) == 0 ? kDia : kNsc; }

    std::mt19937_64 rng_;
    std::vector<u128> players_;
    std::vector<u128> open_;
    Ledger ledger_;
};

void generate(const std::filesystem::path& path, std::uint64_t n) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    Generator gen;
    Hash32 head{};
    std::string buf;
    for (std::uint64_t i = 0; i < n; ++i) {
        Entry e = gen.next();
        head = *chain_step(head, e);
        e.meta->set("h", hex_lower(head));
        append_journal_line(buf, e, *e.meta);
        if (buf.size() > (1 << 20)) {
            out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
            buf.clear();
        }
    }
    out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
    if (!out.flush()) std::exit(3);
}

long vm_hwm_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Lines per second of reading the file through the journal's line reader, parsing each line
// as an entry when `parse` is set.
double baseline_lines_per_s(const std::filesystem::path& path, bool parse) {
    auto file = posix_journal_io().open_read(path);
    if (!file) std::exit(1);
    const auto t0 = std::chrono::steady_clock::now();
    LineReader lines(**file);
    std::uint64_t n = 0;
    while (auto line = lines.next()) {
        if (parse && !entry_from_json(line->text).has_value()) std::exit(1);
        ++n;
    }
    return static_cast<double>(n) / seconds_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
    const std::filesystem::path dir = argc > 2 ? argv[2] : "bench-data";
    std::filesystem::create_directories(dir);
    const std::filesystem::path path = dir / "replay-journal.jsonl";

    if (!std::filesystem::exists(path) || std::getenv("REGENERATE") != nullptr) {
        const pid_t child = fork();
        if (child == 0) {
            generate(path, n);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "generation failed\n");
            return 1;
        }
    }
    const auto file_bytes = std::filesystem::file_size(path);

    const char* threads = std::getenv("REPLAY_THREADS");
    const bool one_thread = threads != nullptr && std::string_view(threads) == "1";
    const auto t0 = std::chrono::steady_clock::now();
    Ledger ledger;
    // Measured first so that peak RSS belongs to the replay alone (the baselines hold little).
    // What boot's visitor does for every request's first entry, with every line answered.
    OutboxStored marks{UINT64_MAX, {}, {}};
    auto replay = journal_open_replay(
        path, ledger,
        [&marks](const StoredEntry& e) {
            const std::optional<std::uint64_t> n = e.meta_u64("n");
            if (n && e.meta_string("src") == kGameOutboxLabel)
                marks.note(*n, e.meta_string("hash"), e.validated(), e.meta_string("admit"));
        },
        posix_journal_io(), one_thread ? OpenThreads{} : kReplayThreads);
    if (!replay) {
        std::fprintf(stderr, "open failed: %s\n", replay.error().message.c_str());
        return 1;
    }
    if (replay->failure) {
        std::fprintf(stderr, "replay failed at seq %llu: %s\n",
                     static_cast<unsigned long long>(replay->failure->seq),
                     std::string(reject_text(replay->failure->reason)).c_str());
        return 1;
    }
    const double total_s = seconds_since(t0);
    const std::uint64_t count = replay->entries;
    const std::uint64_t marked = marks.last ? marks.last->n : 0;
    if (marked != count) {
        std::fprintf(stderr, "start-up mark %llu, expected %llu\n", static_cast<unsigned long long>(marked),
                     static_cast<unsigned long long>(count));
        return 1;
    }
    const long hwm_kib = vm_hwm_kib();

    std::printf("journal: %llu entries, %.1f MiB (%.0f bytes/line)\n", static_cast<unsigned long long>(count),
                file_bytes / 1048576.0, static_cast<double>(file_bytes) / static_cast<double>(count));
    std::printf("open + replay: %.3f s\n", total_s);
    std::printf("threads: %d\n", one_thread ? 1 : 2);
    std::printf("replay: %.0f entries/s   (goal >= 1000000/s, ratio %.2f)\n", count / total_s,
                count / total_s / 1e6);
    std::printf("peak RSS: %.1f MiB = %.2fx file size   (goal <= 3.00x)\n", hwm_kib / 1024.0,
                hwm_kib * 1024.0 / static_cast<double>(file_bytes));
    if (std::getenv("REPLAY_ONLY") != nullptr) return 0;
    const double read_rate = baseline_lines_per_s(path, false);
    const double parse_rate = baseline_lines_per_s(path, true);
    std::printf("baseline read + split lines: %.0f lines/s; read + entry_from_json: %.0f lines/s\n",
                read_rate, parse_rate);
    std::printf("replay / parse-only rate: %.2f\n", count / total_s / parse_rate);
    return 0;
}
