// A mirror killed (SIGKILL) twice in the middle of its pulls leaves them waiting on its primary until the
// transport gives them up; the same mirror started again is served by its first pull and catches up in
// its first pass, without waiting for the next one 30 s later.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <thread>

#include "e2e/sidecar.hpp"
#include "test_util/outbox_writer.hpp"
#include "test_util/peer_nodes.hpp"
#include "test_util/process.hpp"

namespace fs = std::filesystem;
using harlune::test::deposit_journal;
using harlune::test::file_lines;
using harlune::test::node_options;
using harlune::test::PeerPair;
using harlune::test::Sidecar;
using harlune::test::wait_until;
using harlune::test::write_file;

TEST(E2eMirrorRestart, AMirrorKilledDuringItsPullsIsServedByItsFirstPullAfterARestart) {
    // About 20 MB of journal: each life of the mirror is killed while its first pass pulls.
    constexpr int kEntries = 150000;
    const PeerPair nodes;
    write_file(nodes.primary_dir / "data" / "journal.jsonl", deposit_journal(kEntries));
    Sidecar primary(node_options(nodes.primary_dir, nodes.p2p_dir));
    ASSERT_TRUE(
        wait_until([&] { return fs::exists(nodes.p2p_dir / nodes.primary_id); }, std::chrono::seconds(60)))
        << primary.err();

    const fs::path mirror_journal = nodes.mirror_dir / "data" / "journal.jsonl";
    const fs::path mirror_published = nodes.p2p_dir / nodes.mirror_key.public_id().to_text();
    auto lines = [&] { return fs::exists(mirror_journal) ? file_lines(mirror_journal).size() : 0u; };
    for (int kill = 0; kill < 2; ++kill) {
        Sidecar mirror(node_options(nodes.mirror_dir, nodes.p2p_dir));
        // Its first pass starts as soon as its endpoint is up.
        ASSERT_TRUE(wait_until([&] { return fs::exists(mirror_published); })) << mirror.err();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Stopped first, so that its pull stalls on the primary as a dead process's does, then killed.
        mirror.signal(SIGSTOP);
        mirror.signal(SIGKILL);
        EXPECT_EQ(mirror.wait(), 128 + SIGKILL);
        fs::remove(mirror_published);  // a killed node leaves its address behind
    }

    // The next pass would come only 30 s after the first.
    Sidecar mirror(node_options(nodes.mirror_dir, nodes.p2p_dir));
    EXPECT_TRUE(wait_until([&] { return lines() == kEntries; }, std::chrono::seconds(20)))
        << "mirror journal lines: " << lines() << "\n"
        << mirror.out();
    EXPECT_EQ(mirror.out().find("mirror sync failed"), std::string::npos) << mirror.out();

    mirror.signal(SIGINT);
    primary.signal(SIGINT);
    EXPECT_EQ(mirror.wait(), 0);
    EXPECT_EQ(primary.wait(std::chrono::seconds(20)), 0);
}
