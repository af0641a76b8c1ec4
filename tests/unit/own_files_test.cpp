// The daemon's hold on its own files: the data directory lock, and answers never written into a file the
// daemon keeps in data_dir.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/config/config_paths.hpp"
#include "core/config/load_config.hpp"
#include "core/util/dir_lock.hpp"
#include "core/util/files.hpp"
#include "test_util/temp_dir.hpp"

namespace fs = std::filesystem;
using harlune::test::TempDir;

namespace harlune {
namespace {

// Reads the whole file as bytes; a file that cannot be opened reads as empty.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The lock holds per open of the file, not per process, and is freed when its holder goes out of
// scope. Missing parents a/b are created, and the lock file gets mode 0600.
TEST(DirLock, IsTakenOnceAndFreedWithItsHolder) {
    TempDir dir;
    const fs::path data = dir.path() / "a" / "b";
    const fs::path lock_file = data / "sidecar.lock";
    {
        auto first = lock_data_dir(data, lock_file);
        ASSERT_TRUE(first) << first.error().message;
        struct stat st {};
        ASSERT_EQ(::stat(lock_file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // A second open of the lock file is a second holder, even in this process.
        auto second = lock_data_dir(data, lock_file);
        // The second attempt fails at once instead of blocking, and its message names both the
        // directory and the lock file.
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().message, "data_dir " + data.string() +
                                              " is in use by another daemon (lock held on " +
                                              lock_file.string() + ")");
    }
    // Once first is destroyed at the end of the block, the lock can be taken again.
    EXPECT_TRUE(lock_data_dir(data, lock_file));
}

// Each refusal message begins with the data directory and keeps one cause. The OS reason is used
// where there is one, and a FIFO is refused by its own check as not a regular file.
TEST(DirLock, RefusalsNameTheDirectoryAndNeverWait) {
    TempDir dir;
    std::ofstream(dir.path() / "file") << "x";
    fs::create_directories(dir.path() / "d" / "sidecar.lock");
    fs::create_directories(dir.path() / "f");
    ASSERT_EQ(::mkfifo((dir.path() / "f" / "sidecar.lock").c_str(), 0600), 0);
    const struct {
        const char* name;
        fs::path data;
        std::string cause;
    } cases[] = {
        {"data_dir under a file", dir.path() / "file" / "data", "Not a directory (os error 20)"},
        {"lock path is a directory", dir.path() / "d", "Is a directory (os error 21)"},
        {"lock path is a FIFO", dir.path() / "f", "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = lock_data_dir(c.data, c.data / "sidecar.lock");
        ASSERT_FALSE(r);
        // rfind from position 0 tests for a prefix.
        EXPECT_EQ(r.error().message.rfind("data_dir " + c.data.string(), 0), 0u) << r.error().message;
        EXPECT_EQ(r.error().causes, std::vector<std::string>{c.cause});
    }
}

// A results path that is, or leads to, a file the daemon keeps in data_dir gets nothing written, whatever
// the way it leads there; the error names the path and the file.
TEST(LineAppender, RefusesEveryWayIntoTheDaemonsOwnFiles) {
    TempDir dir;
    // Empty TOML gives the default config; data_dir is then moved into the temp dir.
    Config config = *config_from_toml("");
    config.data_dir = dir.path() / "data";
    fs::create_directories(config.data_dir);
    const fs::path journal = journal_path(config);
    // The journal gets a known line, so the final check can show that no append reached it.
    std::ofstream(journal) << "{\"kind\":1}\n";
    const fs::path elsewhere = dir.path() / "game";
    fs::create_directories(elsewhere);
    fs::create_symlink(journal, elsewhere / "to-journal");
    fs::create_symlink(elsewhere / "to-journal", elsewhere / "to-link");
    // A hard link shares the journal's file and has no link to resolve, so it can only be caught
    // by file identity.
    fs::create_hard_link(journal, elsewhere / "hard");
    fs::create_symlink(config.data_dir, elsewhere / "data-link");
    // This link points at a file that does not exist yet, so a refusal cannot depend on the target
    // existing.
    fs::create_symlink(config.data_dir / "provenance.json", elsewhere / "dangling");

    const struct {
        const char* name;
        fs::path results;
        fs::path own;
    } cases[] = {
        {"the journal itself", journal, journal},
        {"a symbolic link to it", elsewhere / "to-journal", journal},
        {"a link to a link", elsewhere / "to-link", journal},
        {"a hard link", elsewhere / "hard", journal},
        {"through a linked directory", elsewhere / "data-link" / "journal.jsonl", journal},
        {"another spelling", config.data_dir / "." / ".." / "data" / "journal.jsonl", journal},
        {"a file not made yet", config.data_dir / "health.json", config.data_dir / "health.json"},
        {"a dangling link to one", elsewhere / "dangling", config.data_dir / "provenance.json"},
        {"the lock file", config.data_dir / "sidecar.lock", lock_path(config)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LineAppender appender(c.results);
        // The check happens on append, which reports a refusal as an error code; error_text
        // renders it with the path and the own file.
        appender.refuse(daemon_files(config));
        const std::error_code ec = appender.append("{\"n\":1,\"ok\":true}");
        ASSERT_TRUE(ec);
        EXPECT_EQ(appender.error_text(ec), c.results.string() + " is the daemon's own file " +
                                               c.own.string() + ": nothing is written to it");
    }
    // After all the refusals the journal is unchanged, and neither missing file was created by the
    // attempts.
    EXPECT_EQ(read_all(journal), "{\"kind\":1}\n");
    EXPECT_FALSE(fs::exists(config.data_dir / "health.json"));
    EXPECT_FALSE(fs::exists(config.data_dir / "provenance.json"));

    // Other files, in data_dir too, take the answers; without the list nothing is refused.
    for (const fs::path& ok : {config.data_dir / "results.jsonl", elsewhere / "results.jsonl"}) {
        LineAppender appender(ok);
        appender.refuse(daemon_files(config));
        EXPECT_FALSE(appender.append("a"));
        EXPECT_EQ(read_all(ok), "a\n");
    }
    // Without refuse, the same link to the journal is followed and appended to.
    LineAppender unguarded(elsewhere / "to-journal");
    EXPECT_FALSE(unguarded.append("b"));
    EXPECT_EQ(read_all(journal), "{\"kind\":1}\nb\n");
}

// The file at the path is checked at every open, so a path turned into a link to the journal between two
// answers is refused from then on.
TEST(LineAppender, APathThatBecomesALinkToAnOwnFileIsRefusedFromThen) {
    // The decision is made per append. The first line goes to a regular file, and the second,
    // after the path is swapped for a link to the journal, is refused and leaves the journal
    // empty.
    TempDir dir;
    Config config = *config_from_toml("");
    config.data_dir = dir.path() / "data";
    fs::create_directories(config.data_dir);
    std::ofstream(journal_path(config)) << "";
    const fs::path results = dir.path() / "results.jsonl";
    LineAppender appender(results);
    appender.refuse(daemon_files(config));
    EXPECT_FALSE(appender.append("1"));
    fs::remove(results);
    fs::create_symlink(journal_path(config), results);
    const std::error_code ec = appender.append("2");
    ASSERT_TRUE(ec);
    EXPECT_NE(appender.error_text(ec).find("is the daemon's own file"), std::string::npos);
    EXPECT_EQ(read_all(journal_path(config)), "");
}

// Errors other than a refusal render as the path, a colon and the OS reason.
TEST(LineAppender, OtherErrorsNameThePath) {
    TempDir dir;
    std::ofstream(dir.path() / "file") << "x";
    const fs::path under_file = dir.path() / "file" / "results.jsonl";
    // No refuse list is set here; the failure comes from opening a path under a regular file.
    LineAppender appender(under_file);
    const std::error_code ec = appender.append("a");
    ASSERT_TRUE(ec);
    EXPECT_EQ(appender.error_text(ec), under_file.string() + ": Not a directory (os error 20)");
}

}  // namespace
}  // namespace harlune
