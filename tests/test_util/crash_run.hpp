#pragma once
// One crash-point run of the daemon on the crash workload, for the crash-point test: the daemon runs with
// the durable-call shim preloaded (killed at, or failing, one chosen call), is then started again without
// it to answer what is left, and the files are checked against the rule. Each run has its own temporary
// directory, so runs can go in parallel.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_util/crash_rule.hpp"
#include "tests/test_util/crash_workload.hpp"
#include "tests/test_util/files.hpp"
#include "tests/test_util/outbox_writer.hpp"
#include "tests/test_util/process.hpp"
#include "tests/test_util/temp_dir.hpp"

namespace harlune::test {

// The call to act on: `at` is the 1-based index among the counted durable calls, 0 for none.
struct CrashPoint {
    long at = 0;
    std::string act;  // kill_before, kill_after, kill_mid, enospc, eio
    // A second call to act on, later than `at` (the clean-up after a failed call); 0 for none.
    long then_at = 0;
    std::string then_act;
    // Every call on the files named (comma-separated file names) fails from the `fail_from`-th of them on
    // with `fail_act` (enospc, eio); at the `fail_kill`-th failed call the daemon is killed instead (0:
    // never). Empty `fail_files`: none.
    std::string fail_files;
    long fail_from = 0;
    std::string fail_act;
    long fail_kill = 0;
    // The first life ends with SIGKILL (while answers may wait) rather than with Ctrl-C.
    bool kill_at_end = false;

    std::string name() const {
        std::string s = at != 0 || fail_files.empty() ? std::to_string(at) + "-" + act : "";
        if (then_at != 0) s += "+" + std::to_string(then_at) + "-" + then_act;
        if (!fail_files.empty()) {
            s += (s.empty() ? "" : "+") + fail_files + "-from-" + std::to_string(fail_from) + "-" + fail_act;
            if (fail_kill != 0) s += "-kill-" + std::to_string(fail_kill);
        }
        if (kill_at_end) s += "+killed";
        return s;
    }
};

// A point that acts on call `at` (and on `then_at`, when not 0).
inline CrashPoint call_point(long at, std::string act, long then_at = 0, std::string then_act = "") {
    CrashPoint p;
    p.at = at;
    p.act = std::move(act);
    p.then_at = then_at;
    p.then_act = std::move(then_act);
    return p;
}

// One counted call, from the shim's log.
struct DurableCall {
    long index = 0;
    std::string name;  // write, pwrite, writev, fsync, fdatasync, rename, ftruncate, truncate
    std::string file;  // the file's name, without its directory
};

struct CrashRunResult {
    std::vector<std::string> violations;
    RunAnswers answers;              // what the results files hold at the end
    std::vector<DurableCall> calls;  // what the shim counted in the first daemon's life
    bool killed = false;             // the first daemon died of the shim's kill
    std::string first_stderr;        // the first daemon's standard error
};

// Environment of the daemon: every HARLUNE_* variable of this process removed, so a developer's shell
// cannot change what the run sees; the shim's own variables are then added.
inline Process::Options daemon_options(const std::filesystem::path& cwd) {
    Process::Options o;
    o.cwd = cwd;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "HARLUNE_", 8) != 0 && std::strncmp(*e, "LD_PRELOAD=", 11) != 0) continue;
        const char* eq = std::strchr(*e, '=');
        o.unset_env.emplace_back(*e, eq ? static_cast<std::size_t>(eq - *e) : std::strlen(*e));
    }
    return o;
}

inline std::vector<DurableCall> read_shim_log(const std::filesystem::path& path) {
    std::vector<DurableCall> calls;
    for (const std::string& line : file_lines(path)) {
        std::istringstream in(line);
        DurableCall c;
        std::string file;
        in >> c.index >> c.name;
        std::getline(in, file);
        if (!file.empty() && file[0] == ' ') file.erase(0, 1);
        c.file = std::filesystem::path(file).filename().string();
        calls.push_back(std::move(c));
    }
    return calls;
}

class CrashRun {
  public:
    // `seeded`, when not empty, is a world (see SeededWorld) whose daemon has answered the workload's seed
    // lines: its data directory is copied in, and the first burst starts after them.
    CrashRun(std::string daemon, std::string shim, const Workload& work,
             const std::filesystem::path& seeded = {})
        : daemon_(std::move(daemon)), shim_(std::move(shim)), work_(work) {
        write_file(dir_.path() / "sidecar.toml", kHandlerWorldToml);
        if (seeded.empty()) {
            std::filesystem::create_directories(data());
        } else {
            std::filesystem::copy(seeded / "data", data(), std::filesystem::copy_options::recursive);
            game_at_ = work.seed;
        }
    }

    std::filesystem::path data() const { return dir_.path() / "data"; }
    const std::filesystem::path& dir() const { return dir_.path(); }

    // Appends burst `i` of the workload to both outboxes.
    void append_burst(std::size_t i) {
        const auto& to = work_.bursts[i];
        OutboxWriter(data() / "outbox.jsonl").append_raw(lines_text(work_.game, game_at_, to.first));
        OutboxWriter(data() / "web-outbox.jsonl").append_raw(lines_text(work_.web, web_at_, to.second));
        game_at_ = std::max(game_at_, to.first);
        web_at_ = std::max(web_at_, to.second);
        bursts_written_ = i + 1;
    }
    std::size_t bursts_written() const { return bursts_written_; }

    // Complete answer lines in both results files.
    std::size_t answered() const {
        return file_lines(data() / "results.jsonl").size() + file_lines(data() / "web-results.jsonl").size();
    }
    // Whether game line `game_n` and web line `web_n` have their answers (0: nothing to check).
    bool answered_through(std::size_t game_n, std::size_t web_n) const {
        auto has = [](const std::filesystem::path& path, std::size_t n) {
            return n == 0 ||
                   read_file(path).find("\"n\":" + std::to_string(n) + ",\"ok\"") != std::string::npos;
        };
        return has(data() / "results.jsonl", game_n) && has(data() / "web-results.jsonl", web_n);
    }

    // Whether the last line of each outbox (the probe) has its answer.
    bool probe_answered() const { return answered_through(work_.game.size(), work_.web.size()); }

    // Waits until the daemon has ended or has answered the probe, for at most `limit`. Returns whether it
    // has ended.
    bool wait_probe(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (process_->wait(std::chrono::milliseconds(0))) return true;
            if (probe_answered() || std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::size_t due() const {
        const auto& b = work_.bursts[bursts_written_ - 1];
        return b.first + b.second;
    }

    // Starts the daemon, with the shim when `point` is given; `log` names the shim's call log.
    void start(std::optional<CrashPoint> point) {
        Process::Options o = daemon_options(dir_.path());
        if (point) {
            o.env["LD_PRELOAD"] = shim_;
            // A daemon built with AddressSanitizer accepts a library loaded ahead of its runtime.
            const char* asan = std::getenv("ASAN_OPTIONS");
            o.env["ASAN_OPTIONS"] =
                std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0";
            o.env["HARLUNE_SHIM_DIR"] = std::filesystem::canonical(data()).string();
            o.env["HARLUNE_SHIM_SKIP"] = "health";
            o.env["HARLUNE_SHIM_AT"] = std::to_string(point->at);
            o.env["HARLUNE_SHIM_ACT"] = point->act.empty() ? "none" : point->act;
            o.env["HARLUNE_SHIM_AT2"] = std::to_string(point->then_at);
            o.env["HARLUNE_SHIM_ACT2"] = point->then_act.empty() ? "none" : point->then_act;
            o.env["HARLUNE_SHIM_FAIL_FILES"] = point->fail_files;
            o.env["HARLUNE_SHIM_FAIL_FROM"] = std::to_string(point->fail_from);
            o.env["HARLUNE_SHIM_FAIL_ACT"] = point->fail_act.empty() ? "none" : point->fail_act;
            o.env["HARLUNE_SHIM_FAIL_KILL"] = std::to_string(point->fail_kill);
            o.env["HARLUNE_SHIM_LOG"] = (dir_.path() / "shim.log").string();
            o.env["HARLUNE_SHIM_FIRED"] = (dir_.path() / "shim.fired").string();
        }
        std::filesystem::remove(data() / "health.json");
        process_.emplace(daemon_, o);
        started_at_ = std::chrono::steady_clock::now();
    }

    // Waits until the daemon has ended, or runs and has answered every line appended so far, or has been
    // quiet (no answer, no journal growth) for `quiet` after the shim acted or after `settle` from its start;
    // never longer than `limit`. Returns whether it has ended.
    bool wait_answers(std::chrono::milliseconds quiet = std::chrono::milliseconds(1000),
                      std::chrono::milliseconds settle = std::chrono::milliseconds(3000),
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        using Clock = std::chrono::steady_clock;
        const auto end = Clock::now() + limit;
        std::uintmax_t last_size = ~std::uintmax_t{0};
        auto last_change = Clock::now();
        for (;;) {
            if (process_->wait(std::chrono::milliseconds(0))) return true;
            // Up (its first health report is written) and every line answered.
            if (answered() >= due() && std::filesystem::exists(data() / "health.json")) return false;
            const auto now = Clock::now();
            const std::uintmax_t size = sizes();
            if (size != last_size) {
                last_size = size;
                last_change = now;
            }
            const bool fired = std::filesystem::exists(dir_.path() / "shim.fired");
            if ((fired || now - started_at_ > settle) && now - last_change > quiet) return false;
            if (now > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Ctrl-C, then SIGKILL when it does not end within 5 s. The exit code (128 + signal when killed).
    int stop() {
        if (auto code = process_->wait(std::chrono::milliseconds(0))) return *code;
        process_->signal(SIGINT);
        if (auto code = process_->wait(std::chrono::seconds(5))) return *code;
        process_->signal(SIGKILL);
        return process_->wait(std::chrono::seconds(5)).value_or(-1);
    }

    // SIGKILL, and waits for the end.
    void kill() {
        process_->signal(SIGKILL);
        (void)process_->wait(std::chrono::seconds(5));
    }

    std::optional<int> exit_code() { return process_->wait(std::chrono::milliseconds(0)); }
    std::string err() const { return process_->err(); }
    std::string out() const { return process_->out(); }

  private:
    std::uintmax_t sizes() const {
        std::uintmax_t total = 0;
        for (const char* name : {"results.jsonl", "web-results.jsonl", "journal.jsonl"}) {
            std::error_code ec;
            auto s = std::filesystem::file_size(data() / name, ec);
            if (!ec) total += s;
        }
        return total;
    }

    TempDir dir_;
    std::string daemon_;
    std::string shim_;
    const Workload& work_;
    std::size_t bursts_written_ = 0;
    std::size_t game_at_ = 0;  // lines written to each outbox
    std::size_t web_at_ = 0;
    std::optional<Process> process_;
    std::chrono::steady_clock::time_point started_at_;
};

// A world whose daemon has carried out and answered the workload's seed lines and stopped cleanly: runs
// copy it (see CrashRun), so that the web's players have their assets before any line of either outbox is
// read, whatever the daemon reads first.
class SeededWorld {
  public:
    SeededWorld(const std::string& daemon, const Workload& work) {
        write_file(dir_.path() / "sidecar.toml", kHandlerWorldToml);
        OutboxWriter(data() / "outbox.jsonl").append_raw(lines_text(work.game, 0, work.seed));
        OutboxWriter(data() / "web-outbox.jsonl").append_raw("");
        Process process(daemon, daemon_options(dir_.path()));
        answered_ = wait_until([&] { return file_lines(data() / "results.jsonl").size() >= work.seed; });
        process.signal(SIGINT);
        stopped_ = process.wait(std::chrono::seconds(5)) == 0;
        error_ = process.err();
        std::filesystem::remove(data() / "health.json");
    }

    // Whether the seed lines were answered and the daemon stopped cleanly; its standard error when not.
    bool ok() const { return answered_ && stopped_; }
    const std::string& error() const { return error_; }
    const std::filesystem::path& path() const { return dir_.path(); }

  private:
    std::filesystem::path data() const { return dir_.path() / "data"; }

    TempDir dir_;
    bool answered_ = false;
    bool stopped_ = false;
    std::string error_;
};

// What a whole run starts from and is compared with.
struct CrashSetup {
    std::string daemon;
    std::string shim;
    const Workload* work = nullptr;
    std::filesystem::path seeded;           // a SeededWorld's path, or empty
    const RunAnswers* uncrashed = nullptr;  // the answers of the run without a fault; none: not compared
};

// The whole run: the first daemon (with the shim at `point`) gets the workload burst by burst, as long as
// it lives; a second daemon without the shim gets what is left and the probe, and runs until the probe is
// answered; then the rule is checked, and every answer is compared with the run without a fault when one
// is given. `keep`, when not empty, receives a copy of the world when the rule breaks.
inline CrashRunResult run_crash_point(const CrashSetup& setup, const CrashPoint& point,
                                      const std::filesystem::path& keep = {}) {
    const Workload& work = *setup.work;
    CrashRunResult result;
    CrashRun run(setup.daemon, setup.shim, work, setup.seeded);
    run.append_burst(0);
    run.start(point);
    bool ended = run.wait_answers();
    while (!ended && run.bursts_written() + 1 < work.bursts.size()) {
        run.append_burst(run.bursts_written());
        ended = run.wait_answers();
    }
    if (point.kill_at_end && !ended) run.kill();
    const int first_code = run.stop();
    result.killed = first_code == 128 + SIGKILL;
    result.first_stderr = run.err();
    result.calls = read_shim_log(run.dir() / "shim.log");
    while (run.bursts_written() < work.bursts.size()) run.append_burst(run.bursts_written());

    run.start(std::nullopt);
    if (run.wait_probe()) {
        const int code = run.exit_code().value_or(-1);
        result.violations.push_back("the restart ended by itself (exit " + std::to_string(code) +
                                    "): " + run.err().substr(0, 300));
    } else if (const int code = run.stop(); code != 0) {
        result.violations.push_back("the restart stopped with exit " + std::to_string(code));
    }
    for (std::string& v : check_crash_rule(run.data(), work)) result.violations.push_back(std::move(v));
    if (setup.uncrashed != nullptr) {
        const bool failed_calls = point.act == "enospc" || point.act == "eio" || point.then_act == "enospc" ||
                                  point.then_act == "eio" || !point.fail_files.empty();
        for (std::string& v : check_same_answers(run.data(), work, *setup.uncrashed, failed_calls))
            result.violations.push_back(std::move(v));
    }
    result.answers = read_run_answers(run.data());
    if (!keep.empty() && !result.violations.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(keep, ec);
        std::filesystem::copy(run.dir(), keep, std::filesystem::copy_options::recursive, ec);
    }
    return result;
}

}  // namespace harlune::test
