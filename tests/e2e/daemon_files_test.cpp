// The daemon's hold on its data directory and its own files: one daemon per data_dir, colliding outbox
// and results paths, a journal path that is not a regular file.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "e2e/sidecar.hpp"
#include "test_util/process.hpp"
#include "test_util/temp_dir.hpp"

namespace fs = std::filesystem;
using harlune::test::Process;
using harlune::test::Sidecar;
using harlune::test::TempDir;
using harlune::test::wait_until;
using harlune::test::write_file;

namespace {

// A daemon whose console files and configuration lie in `cwd`, with its data in `data`.
Process::Options daemon_in(const fs::path& cwd, const fs::path& data, const std::string& extra = "") {
    fs::create_directories(cwd);
    write_file(cwd / "sidecar.toml", "data_dir = \"" + data.string() + "\"\noutbox_path = \"" +
                                         (cwd / "outbox.jsonl").string() + "\"\nresults_path = \"" +
                                         (cwd / "results.jsonl").string() + "\"\n" + extra);
    Process::Options o;
    o.cwd = cwd;
    return o;
}

}  // namespace

TEST(E2eDataDir, SecondDaemonOnOneDataDirExitsOneNamingItAndTheFirstRunsOn) {
    TempDir dir;
    const fs::path data = dir.path() / "data";
    Sidecar first(daemon_in(dir.path() / "a", data));
    ASSERT_TRUE(wait_until([&] { return fs::exists(data / "journal.jsonl"); })) << first.err();
    const auto lock = fs::status(data / "sidecar.lock");
    EXPECT_EQ(lock.type(), fs::file_type::regular);
    EXPECT_EQ(lock.permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // Relative or absolute, through another spelling of the same directory: the same lock.
    for (const fs::path& spelling : {data, dir.path() / "a" / ".." / "data"}) {
        SCOPED_TRACE(spelling);
        Sidecar second(daemon_in(dir.path() / "b", spelling));
        ASSERT_EQ(second.wait(), 1);
        EXPECT_EQ(second.err(), "Error: data_dir " + spelling.string() +
                                    " is in use by another daemon (lock held on " +
                                    (spelling / "sidecar.lock").string() + ")\n");
    }
    first.signal(SIGINT);
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(first.err(), "");

    // The lock goes with the process, however it ends (kill -9 too): the next daemon starts on the same
    // directory. A daemon that writes its health report is past start-up.
    const fs::path health = data / "health.json";
    for (const char* next : {"c", "d"}) {
        SCOPED_TRACE(next);
        fs::remove(health);
        Sidecar p(daemon_in(dir.path() / next, data));
        ASSERT_TRUE(wait_until([&] { return fs::exists(health); })) << p.err();
        p.signal(SIGKILL);
        EXPECT_EQ(p.wait(), 128 + SIGKILL);
    }
}

TEST(E2eDataDir, CollidingOutboxOrResultsPathsFailAtLoad) {
    const struct {
        const char* name;
        std::string toml;  // beside outbox.jsonl and results.jsonl in the working directory
        std::string want;
    } cases[] = {
        {"WebOutboxIsTheGameOutbox", "web_outbox_path = \"./outbox.jsonl\"\n",
         "the web outbox file ./outbox.jsonl (web_outbox_path) is the same file as the game outbox file "
         "{cwd}/outbox.jsonl (outbox_path): each needs a file of its own"},
        {"WebResultsIsTheGameResults", "web_results_path = \"results.jsonl\"\n",
         "the web results file results.jsonl (web_results_path) is the same file as the game results file "
         "{cwd}/results.jsonl (results_path): each needs a file of its own"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Sidecar p(daemon_in(dir.path(), dir.path() / "data", c.toml));
        ASSERT_EQ(p.wait(), 1);
        std::string want = c.want;
        want.replace(want.find("{cwd}"), 5, dir.path().string());
        EXPECT_EQ(p.err(), "Error: " + want + "\n");
        EXPECT_FALSE(fs::exists(dir.path() / "data"));  // nothing was made before the check
    }
}

TEST(E2eDataDir, JournalThatIsNotARegularFileEndsStartUpAtOnceNamingIt) {
    const struct {
        const char* name;
        void (*make)(const fs::path& journal);
        std::string why;
    } cases[] = {
        {"Fifo", [](const fs::path& j) { ASSERT_EQ(::mkfifo(j.c_str(), 0600), 0); }, "not a regular file"},
        {"SymlinkToDevZero", [](const fs::path& j) { fs::create_symlink("/dev/zero", j); },
         "not a regular file"},
        {"Directory", [](const fs::path& j) { fs::create_directory(j); }, "Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path data = dir.path() / "data";
        fs::create_directories(data);
        c.make(data / "journal.jsonl");
        Sidecar p(daemon_in(dir.path(), data));
        const auto code = p.wait(std::chrono::seconds(10));
        if (!code) p.signal(SIGKILL);
        ASSERT_EQ(code, 1);
        EXPECT_EQ(p.err(), "Error: journal " + (data / "journal.jsonl").string() + ": " + c.why + "\n");
    }
}

// The first file-system refusal of start-up (the lock, taken before anything else) names the directory.
TEST(E2eDataDir, DataDirThatCannotBeMadeIsNamed) {
    TempDir dir;
    write_file(dir.path() / "file", "x");
    const fs::path data = dir.path() / "file" / "data";
    Sidecar p(daemon_in(dir.path() / "cwd", data));
    ASSERT_EQ(p.wait(), 1);
    EXPECT_EQ(p.err(),
              "Error: data_dir " + data.string() + "\n\nCaused by:\n    Not a directory (os error 20)\n");
}
