// Peer-to-peer start-up through the daemon binary: identity file and start-up failures.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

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

// Peer traffic stays on loopback and the per-host directory inside the test's own directory.
Process::Options p2p_options(const fs::path& dir, bool enabled) {
    Process::Options o;
    o.cwd = dir;
    o.env["HARLUNE_P2P"] = enabled ? "1" : "0";
    o.env["HARLUNE_P2P_BIND"] = "127.0.0.1:0";
    o.env["HARLUNE_P2P_DIR"] = (dir / "p2p-dir").string();
    return o;
}

}  // namespace

TEST(E2ePeersStart, DisabledCreatesNoKeyFile) {
    TempDir dir;
    Sidecar p(p2p_options(dir.path(), false));
    ASSERT_TRUE(wait_until([&] { return fs::exists(dir.path() / "data" / "journal.jsonl"); }));
    p.signal(SIGINT);
    EXPECT_EQ(p.wait(), 0);
    EXPECT_FALSE(fs::exists(dir.path() / "data" / "node.key"));
}

TEST(E2ePeersStart, EnabledCreatesTheKeyOnceAndKeepsIt) {
    TempDir dir;
    fs::path key = dir.path() / "data" / "node.key";
    std::string first;
    for (int run = 0; run < 2; ++run) {
        Sidecar p(p2p_options(dir.path(), true));
        ASSERT_TRUE(wait_until([&] { return fs::exists(key) && fs::file_size(key) == 32; })) << p.err();
        // The endpoint publishes its address in the per-host directory, in a file named by its id.
        ASSERT_TRUE(wait_until(
            [&] { return fs::exists(dir.path() / "p2p-dir") && !fs::is_empty(dir.path() / "p2p-dir"); }));
        p.signal(SIGINT);
        EXPECT_EQ(p.wait(), 0) << p.err();
        // A clean exit withdraws the published address.
        EXPECT_TRUE(fs::is_empty(dir.path() / "p2p-dir"));
        if (run == 0) first = read_file(key);
        EXPECT_EQ(read_file(key), first);
    }
}

TEST(E2ePeersStart, BadKeyFileEndsStartUp) {
    TempDir dir;
    write_file(dir.path() / "data" / "node.key", std::string(31, 'k'));
    Sidecar p(p2p_options(dir.path(), true));
    ASSERT_EQ(p.wait(), 1);
    EXPECT_EQ(p.err(), "Error: bad key file\n");
    EXPECT_EQ(read_file(dir.path() / "data" / "node.key"), std::string(31, 'k'));
}
