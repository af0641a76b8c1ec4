// Outbox verification speed.
//
// 1. Lines per second of read_new_lines on a 1,000,000-line outbox appended at once (one call reads,
//    cuts, parses, hashes and compares every line), next to SHA-256 alone over the same bytes: the floor
//    that no verifier can beat. Target: at least 500,000 lines/s on one core.
// 2. The time of a tick that finds nothing new, on a 1 KiB outbox and on a 1 GiB one (a sparse file:
//    the reader never touches the bytes before its offset). The two must be about equal. The same for a
//    tick that waits for the rest of a character cut at the end of the file, on 1 KiB and 1 GiB.
// 3. Bytes that never become UTF-8 ("\xFF\n") in front of a 64 MiB tail: the first tick breaks the chain
//    there, the second takes the tail, and every later tick costs what an idle tick on 1 KiB costs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/outbox/outbox_reader.hpp"
#include "tests/test_util/outbox_lines.hpp"
#include "tests/test_util/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace harlune;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kLines = 1'000'000;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A plausible mix of request bodies, 60 to 130 bytes each.
std::string body_of(std::size_t i) {
    switch (i % 4) {
        case 0:
            return "{\"type\":\"pay\",\"from\":\"0b5e2c1a-77f4-4a0e-9d1b-" +
                   std::to_string(100000000000 + i) +
                   "\",\"to\":\"steve\",\"asset\":0,\"milli\":" + std::to_string(1000 * (i % 97 + 1)) + "}";
        case 1:
            return "{\"type\":\"deposit\",\"player\":\"alex\",\"dia\":" + std::to_string(i % 64) +
                   ",\"nsc\":2}";
        case 2:
            return "{\"type\":\"offer\",\"player\":\"alex\",\"give\":0,\"want\":\"minecraft:diamond\","
                   "\"milli\":" +
                   std::to_string(i) + ",\"price\":12}";
        default:
            return "{\"type\":\"balance\",\"player\":\"steve\"}";
    }
}

}  // namespace

int main() {
    test::TempDir dir;

    // --- 1. verification throughput ---
    const fs::path outbox = dir.path() / "outbox.jsonl";
    std::vector<std::string> bodies;
    bodies.reserve(kLines);
    std::string text;
    {
        test::ChainWriter w;
        for (std::size_t i = 0; i < kLines; ++i) {
            bodies.push_back(body_of(i));
            text += w.next(bodies.back());
            text += '\n';
        }
        std::FILE* f = std::fopen(outbox.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    std::printf("outbox: %zu lines, %.1f MiB\n", kLines, static_cast<double>(text.size()) / (1 << 20));

    double best_read = 1e9;
    for (int round = 0; round < 3; ++round) {
        OutboxReader r = outbox_reader_new(outbox, 0);
        auto t0 = Clock::now();
        OutboxLines got = read_new_lines(r);
        double s = seconds_since(t0);
        benchmark::DoNotOptimize(got);
        if (got.size() != kLines || !r.chain_ok) {
            std::printf("FAILED: %zu lines handed on, chain_ok %d\n", got.size(), r.chain_ok);
            return 1;
        }
        best_read = std::min(best_read, s);
    }

    double best_sha = 1e9;
    for (int round = 0; round < 3; ++round) {
        std::string prev = test::kZeroHash;
        auto t0 = Clock::now();
        for (const std::string& b : bodies) {
            Hash32 h = Sha256().update(prev).update(b).finish();
            benchmark::DoNotOptimize(h);
        }
        best_sha = std::min(best_sha, seconds_since(t0));
    }
    const double lines_per_s = kLines / best_read;
    const double sha_per_s = kLines / best_sha;
    std::printf("read_new_lines: %.0f lines/s (%.3f s for %zu lines; target >= 500000: %s)\n", lines_per_s,
                best_read, kLines, lines_per_s >= 500000 ? "met" : "MISSED");
    std::printf("baseline sha256 of prev+body alone: %.0f lines/s; verification runs at %.2f of it\n",
                sha_per_s, lines_per_s / sha_per_s);
    fs::remove(outbox);
    text.clear();
    text.shrink_to_fit();

    // --- 2. an idle tick does not depend on the file's size ---
    auto idle_tick_us = [&](const fs::path& path, std::uint64_t size, bool cut_character) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) std::abort();
        if (cut_character && ::pwrite(fd, "\xC3", 1, static_cast<off_t>(size - 1)) != 1) std::abort();
        ::close(fd);
        OutboxReader r = outbox_reader_new(path, 0);
        r.offset = cut_character ? size - 1 : size;  // everything before was consumed by earlier ticks
        constexpr int kTicks = 20000;
        auto t0 = Clock::now();
        for (int i = 0; i < kTicks; ++i) {
            OutboxLines got = read_new_lines(r);
            benchmark::DoNotOptimize(got);
        }
        double us = seconds_since(t0) * 1e6 / kTicks;
        if (r.offset != (cut_character ? size - 1 : size)) std::abort();
        fs::remove(path);
        return us;
    };
    const double small_us = idle_tick_us(dir.path() / "small.jsonl", 1024, false);
    const double big_us = idle_tick_us(dir.path() / "big.jsonl", std::uint64_t{1} << 30, false);
    const double small_again_us = idle_tick_us(dir.path() / "small.jsonl", 1024, false);
    std::printf("idle tick: 1 KiB outbox %.2f us, 1 GiB outbox %.2f us (1 KiB again %.2f us); ratio %.2f\n",
                small_us, big_us, small_again_us, big_us / std::min(small_us, small_again_us));
    const double cut_small_us = idle_tick_us(dir.path() / "small.jsonl", 1024, true);
    const double cut_big_us = idle_tick_us(dir.path() / "big.jsonl", std::uint64_t{1} << 30, true);
    std::printf("tick waiting for a cut character: 1 KiB outbox %.2f us, 1 GiB outbox %.2f us; ratio %.2f\n",
                cut_small_us, cut_big_us, cut_big_us / cut_small_us);

    // --- 3. bytes that never become UTF-8 do not make every tick re-read the tail ---
    {
        const fs::path bad = dir.path() / "bad.jsonl";
        std::string tail = "\xFF\n";
        test::ChainWriter w;
        for (std::size_t i = 0; tail.size() < (std::size_t{64} << 20); ++i) tail += w.next(body_of(i)) + "\n";
        std::FILE* f = std::fopen(bad.c_str(), "wb");
        std::fwrite(tail.data(), 1, tail.size(), f);
        std::fclose(f);
        OutboxReader r = outbox_reader_new(bad, 0);
        std::vector<double> tick_us;
        std::size_t handed = 0;
        for (int i = 0; i < 1002; ++i) {
            auto t0 = Clock::now();
            handed += read_new_lines(r).size();
            tick_us.push_back(seconds_since(t0) * 1e6);
        }
        if (r.chain_ok || handed != w.n || r.offset != tail.size()) {
            std::printf("FAILED: chain_ok %d, %zu of %llu lines handed on\n", r.chain_ok, handed,
                        static_cast<unsigned long long>(w.n));
            return 1;
        }
        double later = 0;
        for (std::size_t i = 2; i < tick_us.size(); ++i) later += tick_us[i];
        later /= static_cast<double>(tick_us.size() - 2);
        std::printf(
            "\\xFF line before a %.0f MiB tail: tick 1 %.0f us (breaks), tick 2 %.0f us (takes %zu lines), "
            "later ticks %.2f us each (idle 1 KiB: %.2f us; ratio %.2f)\n",
            static_cast<double>(tail.size()) / (1 << 20), tick_us[0], tick_us[1], handed, later,
            std::min(small_us, small_again_us), later / std::min(small_us, small_again_us));
        fs::remove(bad);
    }
    return 0;
}
