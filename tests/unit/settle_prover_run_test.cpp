/*
 * Runs real sh scripts through run_prover to check the child process end to end. Each test writes
 * a script into a TempDir, builds a ProverCommand with program, arguments, environment, working
 * directory and time limit, and awaits the outcome through run_awaitable. The cases cover result
 * parsing, argument and environment passing, PATH lookup through program_candidates and
 * environment_value, and start failures. Others check that the time limit kills the whole process
 * group, that output stays bounded, and that kill_running_provers ends a run from another thread.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/settle/child_registry.hpp"
#include "core/settle/prover_run.hpp"
#include "core/settle/prover_spawn.hpp"
#include "test_util/run_awaitable.hpp"
#include "test_util/temp_dir.hpp"

using harlune::ProverCommand;
using harlune::ProverOutcome;
using harlune::run_prover;
using harlune::test::run_awaitable;
using harlune::test::TempDir;

namespace {

// Writes an executable sh script into the temp dir and returns its path.
std::string write_script(const TempDir& dir, const std::string& name, const std::string& body) {
    auto path = dir.path() / name;
    // The shebang line lets the file run directly once chmod sets the execute bits; the stream is
    // a temporary, so it is flushed and closed before chmod runs.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
    return path.string();
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p);
    // Reads the whole file; a missing file gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

ProverOutcome run(ProverCommand cmd) {
    return run_awaitable(run_prover(std::move(cmd)), 2);
}

ProverCommand command(std::string program, std::uint64_t timeout_secs = 30) {
    // The time limit defaults to 30 seconds; tests that check the limit pass their own.
    ProverCommand c;
    c.program = std::move(program);
    c.timeout_secs = timeout_secs;
    return c;
}

}  // namespace

TEST(RunProver, SuccessReadsTheResultLine) {
    TempDir dir;
    auto cmd = command(
        write_script(dir, "p.sh",
                     "echo starting\n"
                     "echo '{\"ok\":true,\"settled_seq\":42,\"root\":\"r\",\"tx\":\"t\",\"entries\":7}'\n"
                     "echo warn >&2\n"));
    auto o = run(cmd);
    // The stdout line before the result and the stderr warning do not affect a successful outcome.
    EXPECT_TRUE(o.ok) << o.error.value_or("");
    EXPECT_FALSE(o.error);
    ASSERT_TRUE(o.result);
    EXPECT_EQ(o.result->settled_seq, 42u);
    EXPECT_EQ(o.result->entries, 7u);
}

TEST(RunProver, ArgumentsEnvironmentAndWorkingDirectoryReachTheChild) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "work");
    auto cmd = command(write_script(dir, "p.sh",
                                    "printf '%s\\n' \"$@\" > args.txt\n"
                                    "echo \"$RESULT_PATH|$EXTRA|$HOME\" > env.txt\n"
                                    "echo '{\"ok\":true}'\n"));
    // One argument with blanks and shell syntax: it must arrive as one argument, unexpanded.
    cmd.args = {"--journal", "/tmp/a b/journal.jsonl", "$(touch pwned);`id`", "*"};
    // HOME is not set here, yet the script prints the daemon's HOME, so the given entries are
    // added to the inherited environment.
    cmd.env = {{"RESULT_PATH", "/x/settled.json"}, {"EXTRA", "1"}, {"", "dropped"}, {"BAD=KEY", "dropped"}};
    cmd.working_dir = dir.path() / "work";
    auto o = run(cmd);
    ASSERT_TRUE(o.ok) << o.error.value_or("");
    EXPECT_EQ(read_file(dir.path() / "work" / "args.txt"),
              "--journal\n/tmp/a b/journal.jsonl\n$(touch pwned);`id`\n*\n");
    // The missing pwned file shows that the command substitution was never run by a shell.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "work" / "pwned"));
    const char* home = std::getenv("HOME");
    EXPECT_EQ(read_file(dir.path() / "work" / "env.txt"),
              std::string("/x/settled.json|1|") + (home ? home : "") + "\n");
}

TEST(RunProver, NonZeroExitWithoutResultReportsExitCodeAndStderrTail) {
    TempDir dir;
    auto cmd =
        command(write_script(dir, "p.sh", "echo 'not a result'\necho '  broken pipe  ' >&2\nexit 4\n"));
    auto o = run(cmd);
    EXPECT_FALSE(o.ok);
    EXPECT_FALSE(o.result);
    // Output that does not start with a brace gives no result; the error cites exit 4 and the
    // stderr line with its blanks trimmed.
    EXPECT_EQ(o.error, "no result from prover (exit 4): broken pipe");
}

TEST(RunProver, MissingProgramCannotStart) {
    TempDir dir;
    const std::string program = (dir.path() / "no-such-prover").string();
    auto o = run(command(program));
    EXPECT_FALSE(o.ok);
    // A program containing a slash is tried only as given, and the error says PATH was not
    // searched.
    EXPECT_EQ(o.error, "could not start prover " + program +
                           ": No such file or directory (a path: PATH not searched)");
}

// The program is looked up in the PATH the prover gets, not in the daemon's own.
TEST(RunProver, ProgramIsFoundThroughThePathOfItsEnvironment) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "bin");
    std::filesystem::create_directories(dir.path() / "work" / "rel");
    write_script(dir, "bin/myprover", "echo '{\"ok\":true,\"settled_seq\":5}'\n");
    write_script(dir, "work/rel/relprover", "echo '{\"ok\":true,\"settled_seq\":6}'\n");
    struct Case {
        const char* name;
        std::string program;
        std::string path;
        std::optional<std::string> error;
    };
    const std::string bin = (dir.path() / "bin").string();
    // Each failure text here ends with the working directory, since every case sets one.
    const std::string in_work = " in working directory " + (dir.path() / "work").string();
    // A failed start names the program and where it was looked for.
    const Case cases[] = {
        {"found after a missing and an empty entry", "myprover", "/no/such/dir::" + bin, std::nullopt},
        {"not on that PATH", "myprover", "/no/such/dir:/nor/here",
         "could not start prover myprover: No such file or directory (PATH searched: "
         "/no/such/dir:/nor/here)" +
             in_work},
        {"relative entry resolves in the working directory", "relprover", "rel", std::nullopt},
        {"a name with a slash is used as it is", "bin/myprover", bin,
         "could not start prover bin/myprover: No such file or directory (a path: PATH not searched)" +
             in_work},
    };
    // Each case sets PATH only in the child's environment. The first row finds myprover in bin
    // after the missing directory and the empty entry, which is tried in the working directory,
    // where no myprover exists. The last row resolves bin/myprover against work, not against the
    // temp dir, so it is not found.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProverCommand cmd = command(c.program);
        cmd.env = {{"PATH", c.path}};
        cmd.working_dir = dir.path() / "work";
        ProverOutcome o = run(cmd);
        EXPECT_EQ(o.error, c.error);
        EXPECT_EQ(o.ok, !c.error);
    }
}

TEST(ProgramCandidates, FollowExecSearchRules) {
    using harlune::program_candidates;
    // An empty PATH entry yields the bare name, and a relative entry is joined as it is; with no
    // PATH at all, /bin and /usr/bin are searched; a name with a slash is its only candidate; an
    // empty name has none.
    EXPECT_EQ(program_candidates("p", std::string("/a::b")), (std::vector<std::string>{"/a/p", "p", "b/p"}));
    EXPECT_EQ(program_candidates("p", std::nullopt), (std::vector<std::string>{"/bin/p", "/usr/bin/p"}));
    EXPECT_EQ(program_candidates("./p", std::string("/a")), (std::vector<std::string>{"./p"}));
    EXPECT_EQ(program_candidates("", std::string("/a")), (std::vector<std::string>{}));
    // The last PATH= entry wins, and PATHX does not match because the name must be followed
    // directly by an equals sign.
    EXPECT_EQ(harlune::environment_value({"A=1", "PATH=/x", "PATHX=2", "PATH=/y"}, "PATH"), "/y");
    EXPECT_EQ(harlune::environment_value({"A=1"}, "PATH"), std::nullopt);
}

TEST(RunProver, MissingWorkingDirectoryCannotStart) {
    TempDir dir;
    auto cmd = command(write_script(dir, "p.sh", "echo '{\"ok\":true}'\n"));
    cmd.working_dir = dir.path() / "absent";
    auto o = run(cmd);
    EXPECT_FALSE(o.ok);
    ASSERT_TRUE(o.error);
    // rfind with position 0 checks that the error starts with the prefix.
    EXPECT_EQ(o.error->rfind("could not start prover " + cmd.program + ": ", 0), 0u) << *o.error;
    EXPECT_NE(o.error->find(" in working directory " + (dir.path() / "absent").string()), std::string::npos)
        << *o.error;
}

TEST(RunProver, TimeLimitKillsTheWholeProcessGroup) {
    TempDir dir;
    // The script starts a grandchild that would outlive a kill of the script alone.
    auto cmd = command(write_script(dir, "p.sh", "sleep 60 &\necho $! > child.pid\nsleep 60\n"), 1);
    cmd.working_dir = dir.path();
    auto start = std::chrono::steady_clock::now();
    auto o = run(cmd);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(o.ok);
    // The timeout text replaces any result. ms counts at least the full second waited, and the 30
    // second bound shows the 60 second sleep was cut short.
    EXPECT_EQ(o.error, "prover timed out after 1s");
    EXPECT_GE(o.ms, 1000u);
    EXPECT_LT(took, std::chrono::seconds(30));
    // The script wrote the background sleep's pid into child.pid in its working directory.
    pid_t grandchild = std::stoi(read_file(dir.path() / "child.pid"));
    // Killed by SIGKILL (maybe a zombie until init reaps it, never running on).
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
        std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
        std::string s((std::istreambuf_iterator<char>(stat)), {});
        // An empty stat means the process is gone; otherwise ") Z " marks the zombie state after
        // the command name. The loop checks for up to about two seconds.
        gone = s.empty() || s.find(") Z ") != std::string::npos;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone);
}

TEST(RunProver, ZeroTimeLimitFailsWithTheTimeLimitError) {
    TempDir dir;
    // A zero limit times out at once instead of meaning no limit, and the text says 0s.
    auto o = run(command(write_script(dir, "p.sh", "sleep 5\n"), 0));
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, "prover timed out after 0s");
}

TEST(RunProver, HugeOutputIsBoundedAndTheLastResultLineStillFound) {
    TempDir dir;
    // About 8 MiB of noise on each stream, then the result line.
    auto cmd = command(write_script(dir, "p.sh",
                                    "head -c 8000000 /dev/zero | tr '\\0' 'x' | fold -w 100\necho\n"
                                    "head -c 8000000 /dev/zero | tr '\\0' 'y' >&2\n"
                                    "echo '{\"ok\":false,\"settled_seq\":1}'\n"));
    auto o = run(cmd);
    EXPECT_FALSE(o.ok);
    ASSERT_TRUE(o.result);
    ASSERT_TRUE(o.error);
    // With ok false and no error in the result, the error falls back to stderr, which ends in 400
    // y bytes; finding the result after 8 MB of stdout shows that the captured output keeps its
    // end.
    EXPECT_EQ(*o.error, "..." + std::string(400, 'y'));
}

TEST(RunProver, KillRunningProversEndsALiveRun) {
    TempDir dir;
    auto cmd = command(write_script(dir, "p.sh", "echo started > started\nsleep 60\n"), 60);
    cmd.working_dir = dir.path();
    std::atomic<bool> done{false};
    std::thread killer([&] {
        // Until the run ends: the child may write its file a moment before the spawn registered it.
        while (!done) {
            if (std::filesystem::exists(dir.path() / "started")) harlune::kill_running_provers();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    auto o = run(cmd);
    done = true;
    killer.join();
    EXPECT_FALSE(o.ok);
    // SIGKILL gives signal 9 with no exit code, and the empty stderr leaves nothing after the
    // colon.
    EXPECT_EQ(o.error, "no result from prover (exit none, signal 9): ");
}
