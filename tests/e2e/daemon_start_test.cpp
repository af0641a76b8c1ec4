// The daemon binary's start-up, configuration path, exit codes and console output.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "core/journal/journal.hpp"
#include "core/records/delta_build.hpp"
#include "e2e/sidecar.hpp"
#include "test_util/process.hpp"
#include "test_util/temp_dir.hpp"

namespace fs = std::filesystem;
using harlune::test::Process;
using harlune::test::read_file;
using harlune::test::Sidecar;
using harlune::test::TempDir;
using harlune::test::wait_until;
using harlune::test::write_file;

namespace {

// Runs the daemon with `dir` as its working directory, so a relative config name and a relative
// `data_dir` such as the default `data` resolve inside the temporary directory.
Process::Options in_dir(const fs::path& dir, std::vector<std::string> args = {}) {
    Process::Options o;
    o.cwd = dir;
    o.args = std::move(args);
    return o;
}

// Starts the daemon, waits until it has opened its journal, interrupts it and returns the exit code.
int start_then_interrupt(Process& p, const fs::path& journal) {
    // The journal file appearing is the sign that start-up got far enough. Only then is SIGINT
    // sent, so the exit code is the one for an interrupt during normal running. A wait that yields
    // no code counts as -1.
    EXPECT_TRUE(p.started());
    EXPECT_TRUE(wait_until([&] { return fs::exists(journal); })) << p.err();
    p.signal(SIGINT);
    auto code = p.wait();
    EXPECT_TRUE(code.has_value());
    return code.value_or(-1);
}

// Every entry built here carries the same single delta, so entries differ only in `seq`.
harlune::Entry deposit(std::uint64_t seq) {
    harlune::Entry e;
    e.kind = 1;
    e.seq = seq;
    e.deltas.push_back(harlune::make_delta(1, 5, "minecraft:nether_star", 1000));
    return e;
}

}  // namespace

TEST(E2eStart, BadConfigurationExitsOneWithTheReport) {
    TempDir dir;
    write_file(dir.path() / "sidecar.toml", "world_id = \"w\"\nrole = 1\n");
    Sidecar p(in_dir(dir.path()));
    ASSERT_EQ(p.wait(), 1);
    EXPECT_EQ(p.err(),
              "Error: TOML parse error at line 2, column 8\n"
              "  |\n"
              "2 | role = 1\n"
              "  |        ^\n"
              "wanted string or table\n"
              "\n");
    EXPECT_EQ(p.out(), "");
}

// With no `sidecar.toml` the defaults apply, and the journal lands in `data/journal.jsonl` under
// the working directory.
TEST(E2eStart, MissingConfigurationStartsWithDefaultsAndCtrlCExitsZero) {
    TempDir dir;
    Sidecar p(in_dir(dir.path()));
    EXPECT_EQ(start_then_interrupt(p, dir.path() / "data" / "journal.jsonl"), 0);
    // The start-up lines go to the ring only: nothing is printed.
    EXPECT_EQ(p.out(), "");
    EXPECT_EQ(p.err(), "");
}

// Each block starts a separate daemon and stops it before the next, so each data directory shows
// which config file won.
TEST(E2eStart, ArgumentWinsOverEnvironmentWhichWinsOverDefaultName) {
    TempDir dir;
    write_file(dir.path() / "a.toml", "data_dir = \"from_arg\"\n");
    write_file(dir.path() / "b.toml", "data_dir = \"from_env\"\n");
    write_file(dir.path() / "sidecar.toml", "data_dir = \"from_default\"\n");
    {
        auto o = in_dir(dir.path(), {"a.toml"});
        o.env["HARLUNE_CONFIG"] = "b.toml";
        Sidecar p(o);
        EXPECT_EQ(start_then_interrupt(p, dir.path() / "from_arg" / "journal.jsonl"), 0);
    }
    {
        auto o = in_dir(dir.path());
        o.env["HARLUNE_CONFIG"] = "b.toml";
        Sidecar p(o);
        EXPECT_EQ(start_then_interrupt(p, dir.path() / "from_env" / "journal.jsonl"), 0);
    }
    {
        Sidecar p(in_dir(dir.path()));
        EXPECT_EQ(start_then_interrupt(p, dir.path() / "from_default" / "journal.jsonl"), 0);
    }
    {
        // Set but empty: used as the path, which does not exist, so every default applies.
        auto o = in_dir(dir.path());
        o.env["HARLUNE_CONFIG"] = "";
        Sidecar p(o);
        EXPECT_EQ(start_then_interrupt(p, dir.path() / "data" / "journal.jsonl"), 0);
    }
}

TEST(E2eStart, ReplayStopsAtTheFirstEntryThatDoesNotApply) {
    TempDir dir;
    fs::path journal = dir.path() / "data" / "journal.jsonl";
    {
        // The journal is written through the library in its own scope, so it is closed before the
        // daemon opens it.
        auto opened = harlune::journal_open(journal);
        ASSERT_TRUE(opened);
        // Seq 3 is skipped: entries 1 and 2 replay, and seq 4 is the first that does not apply.
        for (std::uint64_t seq : {1, 2, 4})
            ASSERT_TRUE(harlune::journal_append(opened->journal, deposit(seq)));
    }
    Sidecar p(in_dir(dir.path()));
    ASSERT_EQ(p.wait(), 1);
    EXPECT_EQ(p.err(), "Error: journal replay failed at seq 4: bad sequence number\n");
}

TEST(E2eStart, BrokenChainIsAStartUpError) {
    TempDir dir;
    fs::path journal = dir.path() / "data" / "journal.jsonl";
    {
        auto opened = harlune::journal_open(journal);
        ASSERT_TRUE(opened);
        for (std::uint64_t seq : {1, 2}) ASSERT_TRUE(harlune::journal_append(opened->journal, deposit(seq)));
    }
    std::string text = read_file(journal);
    // Searching from the first newline makes the match fall in the second line. The 12 replaced
    // characters are exactly `"amt":"1000"`.
    auto at = text.find("\"amt\":\"1000\"", text.find('\n'));  // second line
    ASSERT_NE(at, std::string::npos);
    // The entry's amount changes after it was appended, so the chained head stored for seq 2 no
    // longer matches its content.
    text.replace(at, 12, "\"amt\":\"2000\"");
    write_file(journal, text);
    Sidecar p(in_dir(dir.path()));
    ASSERT_EQ(p.wait(), 1);
    // The path keeps the relative spelling the daemon resolved from its working directory.
    EXPECT_EQ(p.err(),
              "Error: journal ./data/journal.jsonl line 2 (seq 2): journal head mismatch at seq 2\n");
}
