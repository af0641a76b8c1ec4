// A primary and a mirror daemon on loopback: the mirror pulls the primary's journal at start and ends
// with the same journal bytes.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/sidecar.hpp"
#include "test_util/outbox_writer.hpp"
#include "test_util/peer_nodes.hpp"
#include "test_util/process.hpp"

namespace fs = std::filesystem;
using harlune::test::file_lines;
using harlune::test::node_options;
using harlune::test::OutboxWriter;
using harlune::test::PeerPair;
using harlune::test::Process;
using harlune::test::read_file;
using harlune::test::Sidecar;
using harlune::test::wait_until;

TEST(E2eMirrorSync, AMirrorPullsAndJournalsThePrimarysEntries) {
    const PeerPair nodes;
    const fs::path& primary_dir = nodes.primary_dir;
    const fs::path& mirror_dir = nodes.mirror_dir;
    const fs::path& p2p_dir = nodes.p2p_dir;
    const std::string& primary_id = nodes.primary_id;

    Sidecar primary(node_options(primary_dir, p2p_dir));
    ASSERT_TRUE(wait_until([&] { return fs::exists(p2p_dir / primary_id); })) << primary.err();
    OutboxWriter game(primary_dir / "data" / "outbox.jsonl");
    game.append(
        {R"({"type":"deposit","player":"a11ce","dia":10})", R"({"type":"deposit","player":"b0b","dia":3})"});
    const fs::path primary_journal = primary_dir / "data" / "journal.jsonl";
    ASSERT_TRUE(wait_until([&] { return file_lines(primary_journal).size() >= 2; })) << primary.err();

    // The mirror's first pass runs as soon as it starts.
    Sidecar mirror(node_options(mirror_dir, p2p_dir));
    const fs::path mirror_journal = mirror_dir / "data" / "journal.jsonl";
    ASSERT_TRUE(wait_until(
        [&] { return fs::exists(mirror_journal) && read_file(mirror_journal) == read_file(primary_journal); },
        std::chrono::seconds(20)))
        << mirror.err() << "\nmirror journal:\n"
        << (fs::exists(mirror_journal) ? read_file(mirror_journal) : "");
    EXPECT_EQ(file_lines(mirror_journal).size(), 2u);

    mirror.signal(SIGINT);
    primary.signal(SIGINT);
    EXPECT_EQ(mirror.wait(), 0);
    EXPECT_EQ(primary.wait(), 0);
}

TEST(E2eMirrorSync, AMirrorTakesAJournalLargerThanOneReplyInItsFirstPass) {
    const PeerPair nodes;
    const fs::path& p2p_dir = nodes.p2p_dir;
    // Both sides take replies of at most 2 KiB, so the journal below needs many pulls.
    auto options = [&](const fs::path& dir) {
        auto o = node_options(dir, p2p_dir);
        o.env["HARLUNE_TEST_PULL_REPLY_MAX"] = "2048";
        return o;
    };

    Sidecar primary(options(nodes.primary_dir));
    ASSERT_TRUE(wait_until([&] { return fs::exists(p2p_dir / nodes.primary_id); })) << primary.err();
    OutboxWriter game(nodes.primary_dir / "data" / "outbox.jsonl");
    std::vector<std::string> deposits;
    for (int i = 1; i <= 40; ++i) {  // one player each: every deposit stays within its daily cap
        char player[16];
        std::snprintf(player, sizeof player, "b0b%02x", i);
        deposits.push_back(std::string(R"({"type":"deposit","player":")") + player + R"(","dia":3})");
    }
    game.append(deposits);
    const fs::path primary_journal = nodes.primary_dir / "data" / "journal.jsonl";
    ASSERT_TRUE(wait_until([&] { return file_lines(primary_journal).size() >= 40; })) << primary.err();
    ASSERT_GT(fs::file_size(primary_journal), 4u * 2048);

    // The next pass would come only 30 s after the first: catching up sooner takes one pass.
    Sidecar mirror(options(nodes.mirror_dir));
    const fs::path mirror_journal = nodes.mirror_dir / "data" / "journal.jsonl";
    ASSERT_TRUE(wait_until(
        [&] { return fs::exists(mirror_journal) && read_file(mirror_journal) == read_file(primary_journal); },
        std::chrono::seconds(20)))
        << mirror.err()
        << "\nmirror journal lines: " << (fs::exists(mirror_journal) ? file_lines(mirror_journal).size() : 0);

    mirror.signal(SIGINT);
    primary.signal(SIGINT);
    EXPECT_EQ(mirror.wait(), 0);
    EXPECT_EQ(primary.wait(), 0);
}
