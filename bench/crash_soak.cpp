// A kill -9 soak: the daemon is started on one world again and again, each life gets the next round of the
// crash workload (both outboxes, two bursts) and is killed with SIGKILL at a random moment; a last life
// answers what is left and a probe line on each outbox. Then the world is checked against the daemon's
// rule (tests/test_util/crash_rule.hpp): every line exactly one answer, the journal opens and holds
// exactly what the ok answers imply, balances and provenance agree with the answers.
//
//   crash_soak [CYCLES] [DAEMON] [SEED] [MAX_MS] [KEEP]
//
// Defaults: 300 cycles; harlune-sidecar beside this program or $HARLUNE_SIDECAR_BIN (an empty DAEMON too);
// the time as seed; 700: each life is killed 0 to MAX_MS ms after its first burst is appended. KEEP names
// a directory that gets a copy of the world when the rule breaks.
//
// Prints the cycles, the lines, how many lives died before the last lines of their round were answered,
// and the violations counted by kind, with the first of each kind. Exit code 1 when the rule breaks. Not run
// in CI.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_util/crash_rule.hpp"
#include "tests/test_util/crash_run.hpp"
#include "tests/test_util/crash_workload.hpp"

namespace fs = std::filesystem;

namespace {

fs::path default_daemon() {
    if (const char* env = std::getenv("HARLUNE_SIDECAR_BIN")) return env;
    return fs::read_symlink("/proc/self/exe").parent_path() / "harlune-sidecar";
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned cycles = argc > 1 ? static_cast<unsigned>(std::max(1, std::atoi(argv[1]))) : 300;
    const fs::path daemon = argc > 2 && argv[2][0] != '\0' ? fs::absolute(argv[2]) : default_daemon();
    const unsigned seed = argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10))
                                   : static_cast<unsigned>(std::time(nullptr));
    const int max_ms = argc > 4 ? std::max(1, std::atoi(argv[4])) : 700;
    const fs::path keep = argc > 5 ? fs::absolute(argv[5]) : fs::path();

    const harlune::test::Workload work = harlune::test::crash_workload(cycles);
    harlune::test::CrashRun run(daemon.string(), "", work);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> kill_after_ms(0, max_ms);
    std::uniform_int_distribution<int> burst_gap_ms(0, 300);
    unsigned cut_short = 0;  // lives killed before the last lines of their round had answers

    const auto t0 = std::chrono::steady_clock::now();
    for (unsigned c = 0; c < cycles; ++c) {
        run.start(std::nullopt);
        const auto born = std::chrono::steady_clock::now();
        const auto die_at = born + std::chrono::milliseconds(kill_after_ms(rng));
        run.append_burst(2 * c);
        const auto second = born + std::chrono::milliseconds(burst_gap_ms(rng));
        if (second < die_at) {
            std::this_thread::sleep_until(second);
            run.append_burst(2 * c + 1);
        }
        std::this_thread::sleep_until(die_at);
        if (run.bursts_written() < 2 * c + 2) run.append_burst(2 * c + 1);
        if (!run.answered_through(work.bursts[2 * c + 1].first, work.bursts[2 * c + 1].second)) ++cut_short;
        run.kill();
    }
    run.append_burst(work.bursts.size() - 1);
    run.start(std::nullopt);
    if (run.wait_probe(std::chrono::seconds(60))) {
        std::printf("the last life ended by itself: %s\n", run.err().c_str());
    } else {
        run.stop();
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    const std::vector<std::string> violations = harlune::test::check_crash_rule(run.data(), work);
    std::printf(
        "kill -9 soak: seed %u, %u cycles (%u killed before their round was answered), %zu game + %zu "
        "web lines, %.1f s\n",
        seed, cycles, cut_short, work.game.size(), work.web.size(), secs);
    // By kind, as check_crash_rule words them; the first of each kind is shown.
    const char* kinds[][2] = {{"(deposit) has 0 answers", "deposit lines without an answer"},
                              {"has 0 answers", "other lines without an answer"},
                              {"journal entries", "lines whose journal entries differ from their answer"},
                              {"balance ", "balances that differ from the answers"},
                              {"provenance ", "provenance figures that differ from the answers"},
                              {"where the earlier answers imply",
                               "deposit answers that the caps and taint of earlier answers refute"},
                              {" answers", "lines answered twice or more"},
                              {"", "others"}};
    std::vector<std::size_t> counts(std::size(kinds), 0);
    std::vector<std::string> examples(std::size(kinds));
    for (const std::string& v : violations) {
        for (std::size_t k = 0; k < std::size(kinds); ++k) {
            if (v.find(kinds[k][0]) == std::string::npos) continue;
            if (counts[k]++ == 0) examples[k] = v;
            break;
        }
    }
    std::printf("violations: %zu\n", violations.size());
    for (std::size_t k = 0; k < std::size(kinds); ++k) {
        if (counts[k] > 0) std::printf("  %zu %s, first: %s\n", counts[k], kinds[k][1], examples[k].c_str());
    }
    if (!keep.empty() && !violations.empty()) {
        std::error_code ec;
        fs::create_directories(keep, ec);
        fs::copy(run.dir(), keep, fs::copy_options::recursive, ec);
        std::printf("the world is copied to %s\n", keep.c_str());
    }
    return violations.empty() ? 0 : 1;
}
