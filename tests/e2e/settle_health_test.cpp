// The health report and the settlement task as the running daemon drives them.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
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

// Only the working directory is set, so the daemon reads sidecar.toml and data/ relative to the
// test's directory.
Process::Options in_dir(const fs::path& dir) {
    Process::Options o;
    o.cwd = dir;
    return o;
}

// The socket is bound to port 0 to learn a free loopback port, then closed without listening.
// Nothing accepts on that port afterwards, so the daemon's game probe there fails.
std::string closed_addr() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
}

// A journal of `n` deposits in data/journal.jsonl.
void write_journal(const fs::path& data, std::uint64_t n) {
    // Sequence numbers run from 1 to n, each entry with one delta. The ASSERTs abort only this
    // helper, not the calling test.
    auto opened = harlune::journal_open(data / "journal.jsonl");
    ASSERT_TRUE(opened);
    for (std::uint64_t seq = 1; seq <= n; ++seq) {
        harlune::Entry e;
        e.kind = 1;
        e.seq = seq;
        e.deltas.push_back(harlune::make_delta(1, 5, "minecraft:nether_star", 1000));
        ASSERT_TRUE(harlune::journal_append(opened->journal, e));
    }
}

// The mode is set to 0755 so the daemon can execute the script directly through its shebang line.
void write_script(const fs::path& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
}

// The third field of /proc/<pid>/stat follows the parenthesised name. ") Z " marks a zombie, which
// has exited but is not reaped, so it counts as gone, as does an empty read.
bool process_gone(pid_t pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    return stat.empty() || stat.find(") Z ") != std::string::npos;
}

}  // namespace

TEST(E2eHealth, ReportIsWrittenEveryTickAndFollowsTheHeartbeat) {
    TempDir dir;
    write_file(dir.path() / "sidecar.toml", "minecraft_addr = \"" + closed_addr() + "\"\n");
    Sidecar p(in_dir(dir.path()));
    const fs::path health = dir.path() / "data" / "health.json";
    ASSERT_TRUE(wait_until([&] { return fs::exists(health); })) << p.err();
    std::string first = read_file(health);
    // The report starts with uptime_secs. It is also checked to end with '}', so it is a whole
    // object.
    EXPECT_EQ(first.rfind("{\"uptime_secs\":", 0), 0u) << first;
    EXPECT_NE(first.find("\"role\":\"primary\",\"minecraft\":{\"up\":false,\"latency_ms\":null,\"mode\":null,"
                         "\"players\":null,\"source\":\"none\"}"),
              std::string::npos)
        << first;
    EXPECT_NE(first.find("\"endpoint_id\":null"), std::string::npos);
    EXPECT_EQ(first.back(), '}');
    EXPECT_FALSE(fs::exists(dir.path() / "data" / "endpoint_id"));

    // The status file is stamped with the current time. The next ticks switch the source to the
    // game's report and mark the game up, even though the probed address stays closed.
    write_file(dir.path() / "data" / "mc_status.json",
               "{\"mode\":\"survival\",\"ts\":" + std::to_string(std::time(nullptr)) + "}");
    EXPECT_TRUE(wait_until([&] { return read_file(health).find("\"source\":\"game\"") != std::string::npos; },
                           std::chrono::seconds(10)))
        << read_file(health);
    EXPECT_NE(read_file(health).find("\"minecraft\":{\"up\":true,\"latency_ms\":null,\"mode\":\"survival\","
                                     "\"players\":null,\"source\":\"game\"}"),
              std::string::npos);
    p.signal(SIGINT);
    EXPECT_EQ(p.wait(), 0);
}

TEST(E2eSettle, PendingEntriesRunTheProverAndTheOutcomeIsReported) {
    TempDir dir;
    // With three pending entries and max_pending = 1, the first settlement runs without further
    // writes.
    write_journal(dir.path() / "data", 3);
    // The prover settles through the seq it is given and records it where RESULT_PATH says.
    write_script(
        dir.path() / "prover.sh",
        "echo \"{\\\"settled_seq\\\":$2}\" > \"$RESULT_PATH\"\n"
        "echo \"{\\\"ok\\\":true,\\\"settled_seq\\\":$2,\\\"entries\\\":3,\\\"tx\\\":\\\"$1\\\"}\"\n");
    // {through} becomes $2 and {journal} becomes $1. The script writes settled_seq to RESULT_PATH,
    // which the test then finds at settlement_path, and it echoes $1 back as tx.
    write_file(
        dir.path() / "sidecar.toml",
        "minecraft_addr = \"" + closed_addr() +
            "\"\n"
            "settlement_path = \"settled.json\"\n"
            "[settle]\nenabled = true\nprogram = \"./prover.sh\"\nargs = [\"{journal}\", \"{through}\"]\n"
            "max_pending = 1\n");
    Sidecar p(in_dir(dir.path()));
    const fs::path history = dir.path() / "data" / "settle-history.jsonl";
    ASSERT_TRUE(wait_until([&] { return !read_file(history).empty(); })) << p.err();
    std::string line = read_file(history);
    // The daemon passes the journal's full path, so the expected tx is the canonical path.
    const std::string journal = fs::canonical(dir.path() / "data" / "journal.jsonl").string();
    // The history keys come out in alphabetical order, which is why whole runs of them can be
    // matched as one string.
    EXPECT_EQ(line.rfind("{\"entries\":3,\"error\":null,\"ms\":", 0), 0u) << line;
    EXPECT_NE(line.find("\"ok\":true,\"reason\":\"3 entries pending\",\"root\":null,\"settled_seq\":3,"
                        "\"through\":3,\"ts\":"),
              std::string::npos)
        << line;
    EXPECT_NE(line.find(",\"tx\":\"" + journal + "\"}\n"), std::string::npos) << line;
    EXPECT_EQ(read_file(dir.path() / "settled.json"), "{\"settled_seq\":3}\n");

    // The next health tick shows the outcome and nothing pending.
    const fs::path health = dir.path() / "data" / "health.json";
    EXPECT_TRUE(wait_until([&] {
        std::string h = read_file(health);
        return h.find("\"settled_seq\":3,\"pending_entries\":0,") != std::string::npos &&
               h.find(
                   "\"last_ok\":true,\"last_reason\":\"3 entries "
                   "pending\",\"last_error\":null,\"last_tx\":\"" +
                   journal + "\",\"last_root\":null,\"last_entries\":3,") != std::string::npos;
    })) << read_file(health);
    p.signal(SIGINT);
    EXPECT_EQ(p.wait(), 0);
}

TEST(E2eSettle, DaemonExitKillsARunningProver) {
    TempDir dir;
    write_journal(dir.path() / "data", 1);
    // The sleep outlasts the test, so the prover is still running when the daemon is stopped.
    write_script(dir.path() / "prover.sh", "echo $$ > prover.pid\nsleep 60\n");
    write_file(dir.path() / "sidecar.toml",
               "minecraft_addr = \"" + closed_addr() +
                   "\"\n"
                   "[settle]\nenabled = true\nprogram = \"./prover.sh\"\nargs = []\nmax_pending = 1\n");
    Sidecar p(in_dir(dir.path()));
    const fs::path pid_file = dir.path() / "prover.pid";
    // Waiting for the newline ensures the pid is completely written before stoi reads it.
    ASSERT_TRUE(wait_until([&] { return read_file(pid_file).find('\n') != std::string::npos; })) << p.err();
    pid_t prover = std::stoi(read_file(pid_file));
    EXPECT_FALSE(process_gone(prover));
    p.signal(SIGINT);
    EXPECT_EQ(p.wait(), 0);
    // The daemon's exit must be followed within 5 s by the prover's own exit.
    EXPECT_TRUE(wait_until([&] { return process_gone(prover); }, std::chrono::seconds(5)));
    // No outcome was recorded for the abandoned run.
    EXPECT_FALSE(fs::exists(dir.path() / "data" / "settle-history.jsonl"));
}
