// The daemon keeps its promise at every durable call: for the mixed crash workload on both outboxes, it is
// killed before, after and in the middle of each write, sync, rename and truncate of its data directory in
// turn, and each such call also fails once with ENOSPC and once with EIO; after a restart without faults
// every line has exactly one answer, the journal opens, and journal, balances and provenance agree with
// the answers (see tests/test_util/crash_rule.hpp).
//
// A first run without a fault lists the calls (the preloaded shim logs them). The runs go in parallel,
// one temporary directory each. To run a subset, set HARLUNE_CRASH_POINTS to a comma-separated list of
// "K", "K-L" or either with ":action" (say "12:kill_after,40-60:eio"); HARLUNE_CRASH_JOBS sets the number
// of parallel runs (a subset prints every violation of its runs); HARLUNE_CRASH_KEEP names a directory that
// gets a copy of each world that breaks the rule, under "K-action".

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_util/crash_run.hpp"

using harlune::test::CrashPoint;
using harlune::test::CrashRunResult;
using harlune::test::DurableCall;

namespace {

const char* kActions[] = {"kill_before", "kill_after", "kill_mid", "enospc", "eio"};

bool is_write(const std::string& name) {
    return name == "write" || name == "pwrite" || name == "writev";
}

// The runs the selection names; an empty selection means every call with every action that fits it.
std::vector<CrashPoint> select_points(const std::vector<DurableCall>& calls, const char* selection) {
    struct Range {
        long from, to;
        std::string act;
    };
    std::vector<Range> ranges;
    if (selection != nullptr && *selection != '\0') {
        std::stringstream in(selection);
        for (std::string item; std::getline(in, item, ',');) {
            Range r{0, 0, ""};
            const auto colon = item.find(':');
            if (colon != std::string::npos) r.act = item.substr(colon + 1);
            const std::string span = item.substr(0, colon);
            const auto dash = span.find('-');
            r.from = std::atol(span.substr(0, dash).c_str());
            r.to = dash == std::string::npos ? r.from : std::atol(span.substr(dash + 1).c_str());
            ranges.push_back(r);
        }
    }
    std::vector<CrashPoint> points;
    for (const DurableCall& call : calls) {
        for (const char* act : kActions) {
            if (std::string(act) == "kill_mid" && !is_write(call.name)) continue;
            const bool chosen =
                ranges.empty() || std::any_of(ranges.begin(), ranges.end(), [&](const Range& r) {
                    return call.index >= r.from && call.index <= r.to && (r.act.empty() || r.act == act);
                });
            if (chosen) points.push_back({call.index, act});
        }
    }
    return points;
}

TEST(E2eCrashPoints, EveryDurableCallKilledOrFailedKeepsTheRule) {
    const harlune::test::Workload work = harlune::test::crash_workload(1);
    const char* keep_env = std::getenv("HARLUNE_CRASH_KEEP");
    const std::filesystem::path keep = keep_env ? keep_env : "";

    // The run without a fault: it must keep the rule too, and its log lists the calls.
    const CrashRunResult counted =
        harlune::test::run_crash_point(HARLUNE_SIDECAR_BIN, HARLUNE_DURABLE_SHIM, work, CrashPoint{0, ""},
                                       keep.empty() ? keep : keep / "0-none");
    EXPECT_TRUE(counted.violations.empty()) << counted.violations.front();
    ASSERT_FALSE(counted.calls.empty()) << "the shim counted no durable call: " << counted.first_stderr;
    std::map<std::string, int> kinds;
    for (const DurableCall& c : counted.calls) ++kinds[c.name + " " + c.file];
    std::cout << "[ crash    ] " << counted.calls.size() << " durable calls:";
    for (const auto& [k, v] : kinds) std::cout << " " << k << " x" << v << ";";
    std::cout << "\n";

    const char* selection = std::getenv("HARLUNE_CRASH_POINTS");
    const std::vector<CrashPoint> points = select_points(counted.calls, selection);
    std::vector<CrashRunResult> results(points.size());
    std::atomic<std::size_t> next{0};
    // Most of a run is spent waiting for the daemon, so more runs than CPUs go at once.
    unsigned jobs = std::max(8u, std::thread::hardware_concurrency());
    if (const char* j = std::getenv("HARLUNE_CRASH_JOBS"); j != nullptr && std::atoi(j) > 0) {
        jobs = static_cast<unsigned>(std::atoi(j));
    }
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < jobs; ++t) {
        pool.emplace_back([&] {
            for (std::size_t i; (i = next.fetch_add(1)) < points.size();) {
                const CrashPoint& p = points[i];
                results[i] = harlune::test::run_crash_point(
                    HARLUNE_SIDECAR_BIN, HARLUNE_DURABLE_SHIM, work, p,
                    keep.empty() ? keep : keep / (std::to_string(p.at) + "-" + p.act));
            }
        });
    }
    for (std::thread& t : pool) t.join();

    // A run whose calls differ from the counted ones up to its point did not hit the call it was meant for.
    std::size_t broken = 0;
    std::size_t shifted = 0;
    std::vector<std::string> first;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const CrashPoint& p = points[i];
        const CrashRunResult& r = results[i];
        const auto at = static_cast<std::size_t>(p.at);
        if (r.calls.size() < at || r.calls[at - 1].name != counted.calls[at - 1].name ||
            r.calls[at - 1].file != counted.calls[at - 1].file) {
            ++shifted;
        }
        if (r.violations.empty()) continue;
        ++broken;
        if (selection != nullptr) {
            // A chosen subset shows every violation of every run.
            std::cout << "[ crash    ] call " << p.at << " " << p.act << (r.killed ? " (killed)" : "")
                      << ":\n";
            for (const std::string& v : r.violations) std::cout << "    " << v << "\n";
        }
        if (first.size() < 12) {
            const DurableCall& c = counted.calls[at - 1];
            first.push_back("call " + std::to_string(p.at) + " (" + c.name + " " + c.file + ") " + p.act +
                            ": " + r.violations.front() +
                            (r.violations.size() > 1
                                 ? " (+" + std::to_string(r.violations.size() - 1) + " more)"
                                 : std::string()));
        }
    }
    std::cout << "[ crash    ] " << points.size() << " runs, " << broken << " break the rule, " << shifted
              << " reached another call than counted\n";
    std::string report;
    for (const std::string& f : first) report += "\n  " + f;
    EXPECT_EQ(broken, 0u) << "of " << points.size() << " runs; the first:" << report;
    EXPECT_EQ(shifted, 0u) << "runs whose durable calls differ from the counting run's";
}

}  // namespace
