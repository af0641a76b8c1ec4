// The daemon keeps its promise at every durable call: for the mixed crash workload on both outboxes, it is
// killed before, after and in the middle of each write, sync, rename and truncate of its data directory in
// turn, each such call also fails once with ENOSPC and once with EIO, and the clean-up after each EIO
// failure is killed before and after and fails in turn. After a restart without faults every line has
// exactly one answer, the journal opens, journal, balances and provenance agree with the answers (see
// tests/test_util/crash_rule.hpp), and every answer is the one the run without a fault gave. Further
// tests fail the answer writes from some answer on and then kill the daemon while answers wait, and kill
// a burst that fills whole batches on both outboxes at chosen calls. A last test changes a finished world
// on purpose, one way at a time, to show that the check names each kind of break.
//
// Each test starts from a world whose daemon has carried out the seed lines that fund the web's players,
// so that neither outbox's answers depend on when the other's lines are read. A first run without a fault
// lists the calls (the preloaded shim logs them) and gives the answers every run must give. The runs go
// in parallel, one temporary directory each. Environment:
//   HARLUNE_CRASH_POINTS  for the first test, a subset: comma-separated "K", "K-L", either with
//                         ":action" (say "12:kill_after,40-60:eio"); the clean-up runs follow the EIO
//                         runs chosen. The counted calls and every violation of every run of a subset
//                         are printed.
//   HARLUNE_CRASH_JOBS    runs at once (default: 8, or the CPU count when higher)
//   HARLUNE_CRASH_KEEP    a directory that gets a copy of each world that breaks the rule, named
//                         "K-action" (or "K-eio+J-action" for a clean-up run; a run that fails a file's
//                         calls adds the files and the first call that fails)

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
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
            if (chosen) points.push_back(harlune::test::call_point(call.index, act));
        }
    }
    return points;
}

// Runs every point, several at once; results in the order of `points`.
std::vector<CrashRunResult> run_points(const harlune::test::CrashSetup& setup,
                                       const std::vector<CrashPoint>& points,
                                       const std::filesystem::path& keep) {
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
                results[i] = harlune::test::run_crash_point(setup, points[i],
                                                            keep.empty() ? keep : keep / points[i].name());
            }
        });
    }
    for (std::thread& t : pool) t.join();
    return results;
}

// Whether a run's own log shows `call` at its index, as the run it was planned from did.
bool reached(const CrashRunResult& r, const DurableCall& call) {
    const auto at = static_cast<std::size_t>(call.index);
    return r.calls.size() >= at && r.calls[at - 1].name == call.name && r.calls[at - 1].file == call.file;
}

// The clean-up after a failed call, as the failed run's own log shows it: a truncate of the same file
// within the next three calls (the cut back to where the file was before), and a sync of it right after.
std::vector<DurableCall> cleanup_calls(const CrashRunResult& failed, const DurableCall& call) {
    std::vector<DurableCall> out;
    for (const DurableCall& c : failed.calls) {
        if (c.index <= call.index || c.file != call.file) continue;
        if (out.empty()) {
            if (c.index > call.index + 3) break;
            if (c.name == "ftruncate" || c.name == "truncate") out.push_back(c);
        } else {
            if (c.index <= out[0].index + 2 && (c.name == "fsync" || c.name == "fdatasync")) out.push_back(c);
            break;
        }
    }
    return out;
}

std::filesystem::path keep_dir() {
    const char* keep = std::getenv("HARLUNE_CRASH_KEEP");
    return keep ? keep : "";
}

// A workload, the world its seed lines were carried out in, and its run without a fault: that run must
// keep the rule too, its log lists the calls, and its answers are the ones every other run must give.
class UncrashedRun {
  public:
    explicit UncrashedRun(harlune::test::Workload work)
        : work_(std::move(work)), seeded_(HARLUNE_SIDECAR_BIN, work_) {
        setup_ = {HARLUNE_SIDECAR_BIN, HARLUNE_DURABLE_SHIM, &work_, seeded_.path(), nullptr};
        if (!seeded_.ok()) return;
        const std::filesystem::path keep = keep_dir();
        counted_ =
            harlune::test::run_crash_point(setup_, CrashPoint{}, keep.empty() ? keep : keep / "0-none");
        setup_.uncrashed = &counted_.answers;
    }

    // Why the run is no good to compare with; empty when it is.
    std::string trouble() const {
        if (!seeded_.ok()) return "the seed lines were not answered: " + seeded_.error();
        if (counted_.calls.empty()) return "the shim counted no durable call: " + counted_.first_stderr;
        if (!counted_.violations.empty())
            return "the run without a fault breaks the rule: " + counted_.violations.front();
        return "";
    }
    const harlune::test::CrashSetup& setup() const { return setup_; }
    const CrashRunResult& counted() const { return counted_; }

  private:
    harlune::test::Workload work_;
    harlune::test::SeededWorld seeded_;
    harlune::test::CrashSetup setup_;
    CrashRunResult counted_;
};

// Runs `points` on `setup` (compared with the run without a fault) and reports every run that breaks the
// rule or gives another answer; `label` names the case.
void expect_points_keep_rule(const harlune::test::CrashSetup& setup, const std::vector<CrashPoint>& points,
                             const std::vector<std::string>& labels, const std::filesystem::path& keep) {
    const std::vector<CrashRunResult> results = run_points(setup, points, keep);
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_TRUE(results[i].violations.empty())
            << labels[i] << " (" << points[i].name() << (results[i].killed ? ", killed" : "")
            << "): " << results[i].violations.size() << " violations:\n  " << [&] {
                   std::string all;
                   for (std::size_t k = 0; k < results[i].violations.size() && k < 12; ++k)
                       all += results[i].violations[k] + "\n  ";
                   return all;
               }();
    }
}

TEST(E2eCrashPoints, EveryDurableCallKilledOrFailedKeepsTheRule) {
    const UncrashedRun uncrashed(harlune::test::crash_workload(1));
    ASSERT_EQ(uncrashed.trouble(), "");
    const harlune::test::CrashSetup& setup = uncrashed.setup();
    const CrashRunResult& counted = uncrashed.counted();
    const std::filesystem::path keep = keep_dir();
    std::map<std::string, int> kinds;
    for (const DurableCall& c : counted.calls) ++kinds[c.name + " " + c.file];
    std::cout << "[ crash    ] " << counted.calls.size() << " durable calls:";
    for (const auto& [k, v] : kinds) std::cout << " " << k << " x" << v << ";";
    std::cout << "\n";
    const char* selection = std::getenv("HARLUNE_CRASH_POINTS");
    if (selection != nullptr) {
        for (const DurableCall& c : counted.calls)
            std::cout << "    " << c.index << " " << c.name << " " << c.file << "\n";
    }

    // Each call killed or failed once.
    std::vector<CrashPoint> points = select_points(counted.calls, selection);
    std::vector<CrashRunResult> results = run_points(setup, points, keep);
    std::vector<DurableCall> planned;  // per run, the call its last action was meant for
    for (const CrashPoint& p : points) planned.push_back(counted.calls[static_cast<std::size_t>(p.at) - 1]);

    // Then the clean-up of each EIO failure (cutting back what the failed call left, syncing the cut) is
    // itself killed before and after, or fails too.
    std::vector<CrashPoint> then;
    std::vector<DurableCall> then_planned;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (points[i].act != "eio") continue;
        for (const DurableCall& c : cleanup_calls(results[i], planned[i])) {
            for (const char* act : {"kill_before", "kill_after", "eio"}) {
                then.push_back(harlune::test::call_point(points[i].at, "eio", c.index, act));
                then_planned.push_back(c);
            }
        }
    }
    std::vector<CrashRunResult> then_results = run_points(setup, then, keep);
    points.insert(points.end(), then.begin(), then.end());
    planned.insert(planned.end(), then_planned.begin(), then_planned.end());
    results.insert(results.end(), then_results.begin(), then_results.end());

    std::size_t broken = 0;
    std::size_t shifted = 0;  // runs that did not reach the call planned for them
    std::vector<std::string> first;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const CrashPoint& p = points[i];
        const CrashRunResult& r = results[i];
        if (!reached(r, planned[i])) ++shifted;
        if (r.violations.empty()) continue;
        ++broken;
        const DurableCall& c = counted.calls[static_cast<std::size_t>(p.at) - 1];
        std::string what = "call " + std::to_string(p.at) + " (" + c.name + " " + c.file + ") " + p.act;
        if (p.then_at != 0) {
            what += ", then call " + std::to_string(p.then_at) + " (" + planned[i].name + " " +
                    planned[i].file + ") " + p.then_act;
        }
        if (selection != nullptr) {
            // A chosen subset shows every violation of every run.
            std::cout << "[ crash    ] " << what << (r.killed ? " (killed)" : "") << ":\n";
            for (const std::string& v : r.violations) std::cout << "    " << v << "\n";
        }
        if (first.size() < 12) {
            first.push_back(what + ": " + r.violations.front() +
                            (r.violations.size() > 1
                                 ? " (+" + std::to_string(r.violations.size() - 1) + " more)"
                                 : std::string()));
        }
    }
    std::cout << "[ crash    ] " << points.size() << " runs (" << then.size()
              << " of them on a failure's clean-up), " << broken << " break the rule, " << shifted
              << " did not reach the call planned\n";
    std::string report;
    for (const std::string& f : first) report += "\n  " + f;
    EXPECT_EQ(broken, 0u) << "of " << points.size() << " runs; the first:" << report;
    EXPECT_EQ(shifted, 0u) << "runs whose durable calls differ from the run they were planned from";
}

// Answers that cannot be written hold their outbox: the results file fails from some answer on (a full or
// dying disk), while taint reports close batch after batch of the same burst and more bursts come; then the
// daemon is killed while the answers wait, at the retry or after the last burst. Restarted without faults,
// every line has one answer, the one of the run without a fault, and each taint report is in
// provenance.json's log once.
TEST(E2eCrashPoints, FailedAnswerWritesThenAKillKeepTheRule) {
    const UncrashedRun uncrashed(harlune::test::crash_workload(1));
    ASSERT_EQ(uncrashed.trouble(), "");

    struct Case {
        const char* what;
        const char* files;  // the results files that fail
        long from;          // from their from-th durable call on
        const char* act;
        long kill;  // killed at this failure (the first retry is the second), or 0: after the last burst
    };
    const Case cases[] = {
        {"the game's first answer finds the disk full", "results.jsonl", 1, "enospc", 0},
        {"a game answer in the first burst fails, killed at its retry", "results.jsonl", 4, "eio", 2},
        {"the game's answers fail from the second burst on", "results.jsonl", 27, "eio", 0},
        {"both results files find the disk full", "results.jsonl,web-results.jsonl", 1, "enospc", 0},
        {"the web's second answer fails", "web-results.jsonl", 2, "eio", 0},
    };
    std::vector<CrashPoint> points;
    std::vector<std::string> labels;
    for (const Case& c : cases) {
        CrashPoint p;
        p.fail_files = c.files;
        p.fail_from = c.from;
        p.fail_act = c.act;
        p.fail_kill = c.kill;
        p.kill_at_end = true;
        points.push_back(p);
        labels.push_back(c.what);
    }
    expect_points_keep_rule(uncrashed.setup(), points, labels, keep_dir());
}

// A burst that fills batches of the largest size on both outboxes (three on each, the last one partly),
// killed at a few of its durable calls: inside, before and after a batch's journal write and sync, and
// among the answers of a full batch.
TEST(E2eCrashPoints, BurstOfFullBatchesKilledAtChosenCallsKeepsTheRule) {
    const UncrashedRun uncrashed(harlune::test::burst_workload(1200, 1100));
    ASSERT_EQ(uncrashed.trouble(), "");
    const std::vector<DurableCall>& calls = uncrashed.counted().calls;

    struct Case {
        const char* what;
        const char* file;
        const char* call;  // write stands for write, pwrite and writev
        int nth;           // the nth such call on that file
        const char* act;
    };
    const Case cases[] = {
        {"the first batch's journal write, torn", "journal.jsonl", "write", 1, "kill_mid"},
        {"the first batch synced, none of its answers written", "journal.jsonl", "fdatasync", 1,
         "kill_after"},
        {"the second batch written, not synced", "journal.jsonl", "write", 2, "kill_after"},
        {"the web's first batch synced, none of its answers written", "journal.jsonl", "fdatasync", 4,
         "kill_after"},
        {"the web's second batch about to be written", "journal.jsonl", "write", 5, "kill_before"},
        {"half of the game's first batch answered, the next answer torn", "results.jsonl", "write", 256,
         "kill_mid"},
        {"the web's first batch answered but its last answer", "web-results.jsonl", "write", 511,
         "kill_after"},
        {"the web's first batch's journal write, torn", "journal.jsonl", "write", 4, "kill_mid"},
        {"the game's last, partly filled batch about to be synced", "journal.jsonl", "fdatasync", 3,
         "kill_before"},
    };
    std::vector<CrashPoint> points;
    std::vector<std::string> labels;
    for (const Case& c : cases) {
        int seen = 0;
        auto it = std::find_if(calls.begin(), calls.end(), [&](const DurableCall& d) {
            const bool kind = std::string(c.call) == "write" ? is_write(d.name) : d.name == c.call;
            return kind && d.file == c.file && ++seen == c.nth;
        });
        if (it == calls.end()) {
            ADD_FAILURE() << c.what << ": the run without a fault has no " << c.call << " #" << c.nth
                          << " of " << c.file;
            continue;
        }
        points.push_back(harlune::test::call_point(it->index, c.act));
        labels.push_back(c.what);
    }
    expect_points_keep_rule(uncrashed.setup(), points, labels, keep_dir());
}

// The check itself finds each way of breaking the rule: a world the daemon finished without a fault is
// changed in one way per case, and the check names what changed.
TEST(E2eCrashPoints, RuleCheckNamesEachKindOfBreak) {
    namespace fs = std::filesystem;
    const harlune::test::Workload work = harlune::test::crash_workload(1);
    harlune::test::CrashRun run(HARLUNE_SIDECAR_BIN, HARLUNE_DURABLE_SHIM, work);
    for (std::size_t i = 0; i < work.bursts.size(); ++i) run.append_burst(i);
    run.start(std::nullopt);
    ASSERT_FALSE(run.wait_probe()) << run.err();
    ASSERT_EQ(run.stop(), 0);
    ASSERT_EQ(harlune::test::check_crash_rule(run.data(), work), std::vector<std::string>{});
    const harlune::test::RunAnswers uncrashed = harlune::test::read_run_answers(run.data());

    using Lines = std::vector<std::string>;
    auto rewrite = [](const fs::path& path, const std::function<void(Lines&)>& change) {
        Lines lines = harlune::test::file_lines(path);
        change(lines);
        std::string text;
        for (const std::string& l : lines) text += l + "\n";
        harlune::test::write_file(path, text);
    };
    struct Case {
        const char* change;
        std::function<void(const fs::path& data)> apply;
        const char* expected;  // a violation that holds this text
    };
    const Case cases[] = {
        {"an answer lost",
         [&](const fs::path& d) { rewrite(d / "results.jsonl", [](Lines& l) { l.erase(l.begin()); }); },
         "outbox #1 (deposit) has 0 answers"},
        {"an answer given twice",
         [&](const fs::path& d) { rewrite(d / "web-results.jsonl", [](Lines& l) { l.push_back(l[1]); }); },
         "web outbox #2 (pay) has 2 answers"},
        {"an answer torn",
         [&](const fs::path& d) {
             fs::resize_file(d / "results.jsonl", fs::file_size(d / "results.jsonl") - 1);
         },
         "game results file ends in an unfinished line"},
        {"a stored pay answered with an error",
         [&](const fs::path& d) {
             rewrite(d / "results.jsonl", [](Lines& l) {
                 l[11] = R"({"error":"journal write failed, halting: x","n":12,"ok":false})";
             });
         },
         "outbox #12 (pay, answered journal write failed, halting: x) has 1 journal entries where its answer "
         "implies 0"},
        {"the last journal entry lost",
         [&](const fs::path& d) { rewrite(d / "journal.jsonl", [](Lines& l) { l.pop_back(); }); },
         "web outbox #6 (pay, answered ok) has 0 journal entries where its answer implies 1"},
        {"a deposit's admission lost",
         [&](const fs::path& d) {
             std::string text = harlune::test::read_file(d / "provenance.json");
             const auto at = text.find("\"recent\":[") + 10;
             text.erase(at, text.find("],\"", at) - at);  // its pairs, not its end
             harlune::test::write_file(d / "provenance.json", text);
         },
         "provenance daily usage of "},
        {"a taint report logged twice",
         [&](const fs::path& d) {
             std::string text = harlune::test::read_file(d / "provenance.json");
             const auto from = text.find("\"log\":[") + 7;
             const auto to = text.find('}', from) + 1;
             text.insert(from, text.substr(from, to - from) + ",");
             harlune::test::write_file(d / "provenance.json", text);
         },
         "provenance taint log holds 2 reports of "},
        {"a query answered with another state",
         [&](const fs::path& d) {
             rewrite(d / "web-results.jsonl", [](Lines& l) { l[0] = R"({"n":1,"ok":true,"result":{}})"; });
         },
         "web outbox #1 (balance) answered ok {} where the run without a fault answered ok {"},
    };
    for (const Case& c : cases) {
        harlune::test::TempDir copy;
        fs::copy(run.data(), copy.path(), fs::copy_options::recursive);
        c.apply(copy.path());
        std::vector<std::string> found = harlune::test::check_crash_rule(copy.path(), work);
        for (std::string& v : harlune::test::check_same_answers(copy.path(), work, uncrashed, false))
            found.push_back(std::move(v));
        EXPECT_TRUE(
            std::any_of(found.begin(), found.end(),
                        [&](const std::string& v) { return v.find(c.expected) != std::string::npos; }))
            << c.change << ": " << ::testing::PrintToString(found);
        // Each change leaves the files readable: the check names the change itself, not a broken file.
        EXPECT_TRUE(
            std::none_of(found.begin(), found.end(),
                         [](const std::string& v) { return v.find("does not") != std::string::npos; }))
            << c.change << ": " << ::testing::PrintToString(found);
    }
}

}  // namespace
