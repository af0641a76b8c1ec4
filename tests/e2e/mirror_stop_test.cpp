// Ctrl-C ends a mirror daemon at once while it applies a long pulled batch (one synced entry after
// another), and its journal then opens as it is at the next start.

#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "e2e/sidecar.hpp"
#include "test_util/outbox_writer.hpp"
#include "test_util/peer_nodes.hpp"
#include "test_util/process.hpp"

namespace fs = std::filesystem;
using harlune::test::deposit_journal;
using harlune::test::file_lines;
using harlune::test::node_options;
using harlune::test::PeerPair;
using harlune::test::Process;
using harlune::test::read_file;
using harlune::test::Sidecar;
using harlune::test::wait_until;
using harlune::test::write_file;

TEST(E2eMirrorStop, CtrlCEndsAMirrorMidBatchAndItsJournalOpensAtTheNextStart) {
    // Each entry is synced on its own: on a real disk the batch takes far longer than the 10 s the mirror
    // is given to end after Ctrl-C.
    constexpr int kBatch = 20000;
    const PeerPair nodes;
    const fs::path& primary_dir = nodes.primary_dir;
    const fs::path& mirror_dir = nodes.mirror_dir;
    const fs::path& p2p_dir = nodes.p2p_dir;
    const std::string& primary_id = nodes.primary_id;
    write_file(primary_dir / "data" / "journal.jsonl", deposit_journal(kBatch));

    Sidecar primary(node_options(primary_dir, p2p_dir));
    ASSERT_TRUE(wait_until([&] { return fs::exists(p2p_dir / primary_id); }, std::chrono::seconds(60)))
        << primary.err();

    const fs::path mirror_journal = mirror_dir / "data" / "journal.jsonl";
    {
        Sidecar mirror(node_options(mirror_dir, p2p_dir));
        ASSERT_TRUE(
            wait_until([&] { return fs::exists(mirror_journal) && !file_lines(mirror_journal).empty(); },
                       std::chrono::seconds(60)))
            << mirror.err();
        mirror.signal(SIGINT);
        EXPECT_EQ(mirror.wait(std::chrono::seconds(10)), 0) << mirror.err();
    }
    primary.signal(SIGINT);
    EXPECT_EQ(primary.wait(std::chrono::seconds(20)), 0) << primary.err();

    // The next start replays what was journaled; the health report shows its ledger at the journal's end.
    const std::size_t kept = file_lines(mirror_journal).size();
    ASSERT_GT(kept, 0u);
    ASSERT_LE(kept, static_cast<std::size_t>(kBatch));
    const fs::path health = mirror_dir / "data" / "health.json";
    fs::remove(health);
    Sidecar again(node_options(mirror_dir, p2p_dir));
    const std::string seq_text = "\"ledger_seq\":" + std::to_string(kept);
    auto shows_seq = [&] {
        if (!fs::exists(health)) return false;
        const std::string report = read_file(health);
        const std::size_t at = report.find(seq_text);
        return at != std::string::npos &&
               !std::isdigit(static_cast<unsigned char>(report[at + seq_text.size()]));
    };
    EXPECT_TRUE(wait_until(shows_seq, std::chrono::seconds(60)))
        << again.err() << (fs::exists(health) ? read_file(health) : std::string());
    again.signal(SIGINT);
    EXPECT_EQ(again.wait(std::chrono::seconds(20)), 0) << again.err();
}
