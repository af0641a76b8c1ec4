#include "core/util/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <sstream>
#include <thread>

#include "core/health/game_beat_read.hpp"
#include "core/health/health_file.hpp"
#include "core/json/json_file.hpp"
#include "core/outbox/outbox_reader.hpp"
#include "core/outbox/results_mark.hpp"
#include "core/provenance/provenance.hpp"
#include "test_util/temp_dir.hpp"

namespace fs = std::filesystem;

TEST(AppendLine, CreatesMissingDirectoriesThenOnlyAppends) {
    harlune::test::TempDir dir;
    fs::path p = dir.path() / "a" / "b" / "results.jsonl";
    ASSERT_FALSE(harlune::append_line(p, "{\"n\":1}"));
    ASSERT_FALSE(harlune::append_line(p, "{\"n\":2}"));
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "{\"n\":1}\n{\"n\":2}\n");
}

TEST(AppendLine, ReportsAFailure) {
    harlune::test::TempDir dir;
    fs::create_directories(dir.path() / "d");
    EXPECT_TRUE(harlune::append_line(dir.path() / "d", "x"));  // a directory cannot take a line
}

// An appender keeps its handle for a burst but follows the path like append_line: a reader that rotates
// the file (rename, remove, replace) gets the next line in the file now at the path.
TEST(LineAppender, FollowsThePathWhenTheFileIsRotatedAndOpensAgainAfterAFailure) {
    harlune::test::TempDir dir;
    const fs::path p = dir.path() / "out" / "results.jsonl";
    const fs::path old = dir.path() / "out" / "results.old";
    auto text = [](const fs::path& f) {
        std::ifstream in(f);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    harlune::LineAppender out(p);
    ASSERT_FALSE(out.append("1"));
    fs::rename(p, old);
    ASSERT_FALSE(out.append("2"));  // renamed away: a new file at the path
    fs::remove(p);
    ASSERT_FALSE(out.append("3"));  // removed: created again
    {
        std::ofstream replaced(p.string() + ".tmp");
        replaced << "x\n";
    }
    fs::rename(p.string() + ".tmp", p);
    ASSERT_FALSE(out.append("4"));  // replaced by another file: appended to that one
    ASSERT_FALSE(out.append("5"));
    EXPECT_EQ(text(old), "1\n");
    EXPECT_EQ(text(p), "x\n4\n5\n");

    // A path that cannot take a line fails every time; once it can, the same appender writes again.
    fs::remove(p);
    fs::create_directories(p);
    EXPECT_TRUE(out.append("6"));
    EXPECT_TRUE(out.append("7"));
    fs::remove(p);
    EXPECT_FALSE(out.append("8"));
    EXPECT_FALSE(out.close());
    EXPECT_EQ(text(p), "8\n");
}

// A FIFO (or any file that is not a regular one) at a path the daemon reads or writes is treated like a
// file that cannot be opened, and the open never waits for the FIFO's other end. Should a call wait, the
// guard ends the test binary with a message after a minute rather than letting it hang.
// A line cut short (a crash in the middle of an answer's write) is ended before the next answer, so that the
// next answer is a whole line of its own.
TEST(LineAppender, EndsALineCutShortBeforeItsFirstLine) {
    harlune::test::TempDir dir;
    const auto p = dir.path() / "results.jsonl";
    std::ofstream(p, std::ios::binary) << "{\"n\":1,\"ok\":true,\"result\":{}}\n{\"n\":2,\"ok\":tr";
    {
        harlune::LineAppender out(p);
        ASSERT_FALSE(out.append(R"({"n":2,"ok":true,"result":{}})"));
        ASSERT_FALSE(out.append(R"({"n":3,"ok":true,"result":{}})"));
    }
    std::ifstream in(p, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text,
              "{\"n\":1,\"ok\":true,\"result\":{}}\n{\"n\":2,\"ok\":tr\n"
              "{\"n\":2,\"ok\":true,\"result\":{}}\n{\"n\":3,\"ok\":true,\"result\":{}}\n");
}

TEST(RegularFilesOnly, FifoAtADaemonPathIsUnreadableAndNeverWaitedOn) {
    using namespace harlune;
    struct Case {
        std::string name;
        std::string file;                                  // where the FIFO goes, in the test directory
        std::function<bool(const fs::path& dir)> refused;  // true: treated as unreadable / unwritable
    };
    const std::vector<Case> cases = {
        {"outbox", "outbox.jsonl",
         [](const fs::path& dir) {
             OutboxReader r = outbox_reader_new(dir / "outbox.jsonl", 0);
             return read_new_lines(r).empty() && r.offset == 0 && r.chain_ok;
         }},
        {"results append", "results.jsonl",
         [](const fs::path& dir) {
             return append_line(dir / "results.jsonl", "{}") == std::errc::no_such_device_or_address;
         }},
        {"results mark", "results.jsonl",
         [](const fs::path& dir) { return max_result_n(dir / "results.jsonl") == 0; }},
        {"heartbeat", "mc_status.json",
         [](const fs::path& dir) {
             return !read_game_beat(dir / "mc_status.json", 1'700'000'000).has_value();
         }},
        {"provenance load", "provenance.json",
         [](const fs::path& dir) { return load_provenance(dir / "provenance.json", 64, 64).taint.empty(); }},
        {"provenance save", "provenance.json.tmp",
         [](const fs::path& dir) {
             Provenance prov;
             prov.path = dir / "provenance.json";
             save_provenance(prov);
             return !fs::exists(dir / "provenance.json");
         }},
        {"health file", "health.json.tmp",
         [](const fs::path& dir) {
             write_health(dir, Status{});
             return !fs::exists(dir / "health.json");
         }},
        {"json file", "settlement.json",
         [](const fs::path& dir) { return !read_json_file(dir / "settlement.json"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        ASSERT_EQ(::mkfifo((dir.path() / c.file).c_str(), 0644), 0);
        std::packaged_task<bool()> task([&] { return c.refused(dir.path()); });
        std::future<bool> done = task.get_future();
        std::thread runner(std::move(task));
        if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            std::fprintf(stderr, "%s: blocked on a FIFO\n", c.name.c_str());
            std::_Exit(1);
        }
        runner.join();
        EXPECT_TRUE(done.get());
    }
}

TEST(RegularFilesOnly, OpenKeepsOnlyRegularFiles) {
    harlune::test::TempDir dir;
    const fs::path file = dir.path() / "f";
    int fd = harlune::open_regular_file(file, O_WRONLY | O_CREAT);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);  // blocking mode restored
    ::close(fd);
    errno = 0;
    EXPECT_EQ(harlune::open_regular_file(dir.path(), O_RDONLY), -1);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(harlune::open_regular_file("/dev/null", O_RDONLY), -1);
    EXPECT_EQ(errno, ENXIO);
    EXPECT_EQ(harlune::read_regular_file("/dev/zero", 16), std::nullopt);
    std::ofstream(file) << "0123456789";
    EXPECT_EQ(harlune::read_regular_file(file, 10), "0123456789");
    EXPECT_EQ(harlune::read_regular_file(file, 9), std::nullopt);
}
