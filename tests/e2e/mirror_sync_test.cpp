// A primary and a mirror daemon on loopback: the mirror pulls the primary's journal at start and ends
// with the same journal bytes.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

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
