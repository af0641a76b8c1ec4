// The processor time of one pay request on the request handler's path, with the disk taken out: the body
// read as an intent, the request carried out (entries built, chained, applied, written to a journal file
// that keeps nothing and syncs nothing) and the answer's text. On a disk that syncs in 150 us, every
// microsecond here is about 0.7% of the request rate.
//
//   request_cpu [google benchmark flags]
//
// BM_PayRequest carries out each pay alone (a batch of one, as a line in a quiet outbox);
// BM_PayRequestInBatch as a burst is carried out, in batches of kBatchRequestsMax.
//
// Baseline in the same run: the journal step alone (commit_entry of an entry built beforehand), which
// every request pays whatever else it does.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/config/config.hpp"
#include "core/engine/carry_out_request.hpp"
#include "core/engine/commit_entry.hpp"
#include "core/engine/engine_state.hpp"
#include "core/engine/read_request.hpp"
#include "core/engine/request_batch.hpp"
#include "core/engine/request_meta.hpp"
#include "core/engine/result_line.hpp"
#include "core/journal/journal_io.hpp"
#include "core/records/delta_build.hpp"

using namespace harlune;

namespace {

// A journal file that takes every write and sync and keeps nothing.
class NullFile final : public AppendFile {
  public:
    Result<void> write_all(std::string_view bytes) override {
        benchmark::DoNotOptimize(bytes.data());
        return Result<void>();
    }
    Result<void> sync() override { return Result<void>(); }
};

constexpr int kPlayers = 16;
constexpr std::uint64_t kNow = 1797536470;
const std::string kHash(64, 'b');

std::string player(int i) {
    return "c0ffee" + std::to_string(100 + i);
}

// An engine whose players each hold 1,000,000 nether stars.
EngineState funded_engine(const Config& config) {
    EngineState engine;
    engine.journal.file = std::make_unique<NullFile>();
    engine.provenance.caps = {1'000'000'000'000, 1'000'000'000'000};
    for (int i = 0; i < kPlayers; ++i) {
        const std::string body = R"({"type":"deposit","player":")" + player(i) + R"(","dia":1000000})";
        auto request = read_request(body, {});
        (void)carry_out_request(engine, config, std::get<Intent>(request),
                                LineTag{static_cast<std::uint64_t>(i + 1), "outbox", kHash}, kNow);
    }
    return engine;
}

// One pay line body per player, each to the next player.
std::vector<std::string> pay_bodies() {
    std::vector<std::string> bodies;
    for (int i = 0; i < kPlayers; ++i) {
        bodies.push_back(R"({"type":"pay","from":")" + player(i) + R"(","to":")" +
                         player((i + 1) % kPlayers) + R"(","asset":0,"milli":1})");
    }
    return bodies;
}

void BM_PayRequest(benchmark::State& state) {
    Config config;
    EngineState engine = funded_engine(config);
    const std::vector<std::string> bodies = pay_bodies();
    const std::vector<std::string> allowed;
    std::uint64_t n = 100;
    for (auto _ : state) {
        const std::string& body = bodies[n % kPlayers];
        auto request = read_request(body, allowed);
        RequestOutcome outcome =
            carry_out_request(engine, config, std::get<Intent>(request), LineTag{n, "outbox", kHash}, kNow);
        std::string answer = result_line_text(ResultLine{n, std::move(outcome.answer)});
        benchmark::DoNotOptimize(answer.data());
        ++n;
    }
    if (engine.rejected != 0) state.SkipWithError("a pay was refused");
}
BENCHMARK(BM_PayRequest);

// The same pays as the daemon carries out a burst: in batches of kBatchRequestsMax, one journal write and
// one sync per batch. Time per request.
void BM_PayRequestInBatch(benchmark::State& state) {
    Config config;
    EngineState engine = funded_engine(config);
    const std::vector<std::string> bodies = pay_bodies();
    const std::vector<std::string> allowed;
    std::uint64_t n = 100;
    std::optional<RequestBatch> batch;
    std::vector<std::uint64_t> lines;
    auto commit = [&] {
        std::vector<RequestOutcome> outcomes = batch->commit();
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            std::string answer = result_line_text(ResultLine{lines[i], std::move(outcomes[i].answer)});
            benchmark::DoNotOptimize(answer.data());
        }
        batch.reset();
        lines.clear();
    };
    for (auto _ : state) {
        if (!batch) batch.emplace(engine, config);
        const std::string& body = bodies[n % kPlayers];
        auto request = read_request(body, allowed);
        batch->add(std::get<Intent>(request), LineTag{n, "outbox", kHash}, kNow);
        lines.push_back(n);
        if (batch->full()) commit();
        ++n;
    }
    if (batch) commit();
    if (engine.rejected != 0) state.SkipWithError("a pay was refused");
}
BENCHMARK(BM_PayRequestInBatch);

void BM_CommitOnly(benchmark::State& state) {
    Config config;
    EngineState engine = funded_engine(config);
    const u128 a = 51807969536;
    std::uint64_t n = 100;
    std::vector<Entry> batch;
    std::size_t next = 0;
    for (auto _ : state) {
        if (next == batch.size()) {
            // Entries are built ahead in batches, outside the clock.
            state.PauseTiming();
            batch.clear();
            for (std::uint64_t i = 0; i < 4096; ++i) {
                Entry e;
                e.kind = 3;
                e.seq = engine.ledger.seq + 1 + i;
                e.deltas = {make_delta(1, a, "minecraft:nether_star", -1),
                            make_delta(1, a + 1, "minecraft:nether_star", 1)};
                e.meta = request_meta(n + i, "outbox", kHash, kNow);
                batch.push_back(std::move(e));
            }
            next = 0;
            state.ResumeTiming();
        }
        auto committed = commit_entry(engine, batch[next++], kNow);
        benchmark::DoNotOptimize(&committed);
        ++n;
    }
}
BENCHMARK(BM_CommitOnly);

}  // namespace

BENCHMARK_MAIN();
