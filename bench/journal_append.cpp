// Journal append throughput with its per-entry sync, next to the floor it cannot beat: a raw
// write + fdatasync loop of lines of the same size in the same directory.
//
//   journal_append [APPENDS] [DIR]     (defaults: 2000, ./bench-data)
//
// The two are run in alternating rounds so that disk drift hits both alike. Prints appends/s,
// raw lines/s and their ratio (goal >= 0.9).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/journal/journal.hpp"
#include "core/journal/journal_line.hpp"
#include "core/records/delta_build.hpp"

using namespace harlune;

namespace {

// Builds a kind-3 entry moving 1500 nether_star from owner a to owner a + 1, both class 1. The
// 128-bit owner a is built from two 64-bit halves. Its meta holds only ts.
Entry transfer(std::uint64_t seq) {
    Entry e;
    e.kind = 3;
    e.seq = seq;
    const u128 a = (static_cast<u128>(0x1234567890abcdefULL) << 64) | 0x0fedcba987654321ULL;
    e.deltas = {make_delta(1, a, "minecraft:nether_star", -1500),
                make_delta(1, a + 1, "minecraft:nether_star", 1500)};
    e.meta = JsonValue::Object{{"ts", JsonValue(std::uint64_t{1700000000})}};
    return e;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    // A non-numeric APPENDS gives 0 from atoi. per_round then becomes 1, so 10 appends are still
    // made.
    const int total = argc > 1 ? std::atoi(argv[1]) : 2000;
    const std::filesystem::path dir = argc > 2 ? argv[2] : "bench-data";
    std::filesystem::create_directories(dir);
    const auto journal_path = dir / "append-journal.jsonl";
    const auto raw_path = dir / "append-raw.jsonl";
    // Both files are removed first, so the journal opens empty and its seqs from 1 upward are all
    // new.
    std::filesystem::remove(journal_path);
    std::filesystem::remove(raw_path);

    auto opened = journal_open(journal_path);
    if (!opened) {
        std::fprintf(stderr, "open failed: %s\n", opened.error().message.c_str());
        return 1;
    }
    Journal& journal = opened->journal;
    std::string line;
    // The raw loop writes this one serialized line each time: transfer(1) with a 64-character h
    // beside ts in its meta.
    append_journal_line(line, transfer(1),
                        JsonValue(JsonValue::Object{{"h", JsonValue(std::string(64, 'a'))},
                                                    {"ts", JsonValue(std::uint64_t{1700000000})}}));
    const int raw_fd = ::open(raw_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (raw_fd < 0) return 1;

    constexpr int kRounds = 10;
    // A total below 10 still gives 1 per round. A remainder is dropped: with 2005, each of the 10
    // rounds gets 200, so 2000 appends are made.
    const int per_round = std::max(1, total / kRounds);
    double journal_s = 0, raw_s = 0;
    // Pre-incremented below, so the first entry gets seq 1, and the count keeps rising across
    // rounds instead of restarting.
    std::uint64_t seq = 0;
    for (int round = 0; round < kRounds; ++round) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < per_round; ++i) {
            // Within each round the raw loop runs first, then the journal loop. Each time is added
            // to its own sum, so drift within the run falls on both.
            if (::write(raw_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
            if (::fdatasync(raw_fd) != 0) return 1;
        }
        raw_s += seconds_since(t0);
        t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < per_round; ++i) {
            auto st = journal_append(journal, transfer(++seq));
            if (!st) {
                std::fprintf(stderr, "append failed: %s\n", st.error().message.c_str());
                return 1;
            }
        }
        journal_s += seconds_since(t0);
    }
    ::close(raw_fd);
    // This is the number of appends actually made, per_round times 10, which can differ from the
    // total that was asked for.
    const double n = static_cast<double>(per_round) * kRounds;
    std::printf("line: %zu bytes, %d appends each\n", line.size(), per_round * kRounds);
    std::printf("journal_append: %.0f appends/s\n", n / journal_s);
    std::printf("raw write+fdatasync: %.0f lines/s\n", n / raw_s);
    // Raw time over journal time equals the journal rate over the raw rate. For example, 1.0 means
    // the journal keeps pace with the bare sync loop.
    std::printf("ratio: %.3f   (goal >= 0.9)\n", raw_s / journal_s);
    return 0;
}
