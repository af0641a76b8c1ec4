// Throughput of entry_from_json on realistic journal lines, against a plain scan of the same bytes
// (every byte looked at once) as the baseline in the same process.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/records/entry.hpp"

namespace {

// Builds 600 lines: each of the 300 passes adds a transfer (kind 3, two deltas) and a fill (kind
// 6, five deltas and an aux object) that share one seq and ts. For i = 0 both get seq 100000 and
// ts 1765900000. The h value is the same on every line.
std::vector<std::string> journal_lines() {
    const std::string h = "\"h\":\"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\"";
    std::vector<std::string> lines;
    for (int i = 0; i < 300; ++i) {
        std::string seq = std::to_string(100000 + i);
        std::string ts = std::to_string(1765900000 + i);
        // A transfer.
        lines.push_back("{\"kind\":3,\"seq\":" + seq +
                        ",\"deltas\":[{\"cls\":1,\"owner\":\"215523034209349809374692018347562109811\","
                        "\"asset\":\"minecraft:nether_star\",\"amt\":\"-5000\"},"
                        "{\"cls\":1,\"owner\":\"80218240198472183748127341723418234\",\"asset\":\"minecraft:"
                        "nether_star\",\"amt\":\"5000\"}],"
                        "\"meta\":{" +
                        h + ",\"ts\":" + ts + "}}");
        // A fill with order data.
        lines.push_back("{\"kind\":6,\"seq\":" + seq +
                        ",\"deltas\":[{\"cls\":2,\"owner\":\"42\",\"asset\":\"minecraft:netherite_scrap\","
                        "\"amt\":\"-2000\"},"
                        "{\"cls\":1,\"owner\":\"215523034209349809374692018347562109811\",\"asset\":"
                        "\"minecraft:netherite_scrap\",\"amt\":\"2000\"},"
                        "{\"cls\":1,\"owner\":\"215523034209349809374692018347562109811\",\"asset\":"
                        "\"harlune:k\",\"amt\":\"-3000\"},"
                        "{\"cls\":1,\"owner\":\"80218240198472183748127341723418234\",\"asset\":\"harlune:"
                        "k\",\"amt\":\"2990\"},"
                        "{\"cls\":4,\"owner\":\"1\",\"asset\":\"harlune:k\",\"amt\":\"10\"}],"
                        "\"aux\":{\"orderId\":\"42\",\"give\":\"minecraft:netherite_scrap\",\"want\":"
                        "\"harlune:k\",\"price\":\"1500\"},"
                        "\"meta\":{" +
                        h + ",\"ts\":" + ts + "}}");
    }
    return lines;
}

// A function-local static, so the lines are built once, on the first call, outside any timed loop,
// and both benchmarks read the same bytes.
const std::vector<std::string>& lines() {
    static const std::vector<std::string> l = journal_lines();
    return l;
}

// Summed again on each call. It is called only after the timing loops and from main, so it adds
// nothing to the measured time.
std::size_t total_bytes() {
    std::size_t n = 0;
    for (const auto& l : lines()) n += l.size();
    return n;
}

// Each iteration parses all 600 lines. A line that fails to read marks the run with an error
// message but does not end the loop.
void BM_EntryFromJson(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& l : lines()) {
            auto e = harlune::entry_from_json(l);
            if (!e.has_value()) state.SkipWithError("line did not read");
            // This keeps the parsed entry alive so that the parse cannot be dropped as unused
            // work.
            benchmark::DoNotOptimize(e);
        }
    }
    // Iterations times the bytes of one pass gives the bytes per second. The baseline reports the
    // same way, so the two rates can be compared directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes()));
}
BENCHMARK(BM_EntryFromJson);

// Baseline: one pass over the bytes counting quotes (no parsing, no allocation).
void BM_ByteScanBaseline(benchmark::State& state) {
    for (auto _ : state) {
        std::size_t quotes = 0;
        for (const auto& l : lines())
            for (char c : l) quotes += c == '"';
        // Without this, the quote count is never used, and the whole scan could be optimised away,
        // which would inflate the baseline.
        benchmark::DoNotOptimize(quotes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes()));
}
BENCHMARK(BM_ByteScanBaseline);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // This runs after Initialize has taken the benchmark flags out of argv. It reports the size of
    // the input before any timing is printed.
    std::printf("journal lines: %zu, %zu bytes (transfer and fill-with-aux lines, meta with h and ts)\n",
                lines().size(), total_bytes());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
