// A primary and a mirror daemon on loopback: the mirror pulls the primary's journal at start and ends
// with the same journal bytes.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "core/p2p/endpoint_id.hpp"
#include "e2e/sidecar.hpp"
#include "test_util/outbox_writer.hpp"
#include "test_util/process.hpp"
#include "test_util/temp_dir.hpp"

namespace fs = std::filesystem;
using harlune::p2p::SecretKey;
using harlune::test::file_lines;
using harlune::test::OutboxWriter;
using harlune::test::Process;
using harlune::test::read_file;
using harlune::test::Sidecar;
using harlune::test::TempDir;
using harlune::test::wait_until;
using harlune::test::write_file;

namespace {

// A node directory with its identity given in advance, so each side can name the other in its allow list.
void make_node(const fs::path& dir, const SecretKey& key, const std::string& role,
               const std::string& peer_id) {
    write_file(dir / "data" / "node.key",
               std::string(reinterpret_cast<const char*>(key.bytes().data()), key.bytes().size()));
    write_file(dir / "sidecar.toml",
               "world_id = \"e2e\"\nrole = \"" + role +
                   "\"\ndata_dir = \"data\"\noutbox_path = \"data/outbox.jsonl\"\n"
                   "results_path = \"data/results.jsonl\"\nminecraft_addr = \"127.0.0.1:1\"\n"
                   "\n[p2p]\nenabled = true\nallowlist = [\"" +
                   peer_id + "\"]\n");
}

// Peer traffic stays on loopback, addresses in a per-host directory of this test only.
Process::Options node_options(const fs::path& dir, const fs::path& p2p_dir) {
    Process::Options o;
    o.cwd = dir;
    o.env["HARLUNE_P2P_BIND"] = "127.0.0.1:0";
    o.env["HARLUNE_P2P_DIR"] = p2p_dir.string();
    return o;
}

}  // namespace

TEST(E2eMirrorSync, AMirrorPullsAndJournalsThePrimarysEntries) {
    TempDir root;
    const fs::path primary_dir = root.path() / "primary";
    const fs::path mirror_dir = root.path() / "mirror";
    const fs::path p2p_dir = root.path() / "p2p-dir";
    const SecretKey primary_key = SecretKey::generate();
    const SecretKey mirror_key = SecretKey::generate();
    const std::string primary_id = primary_key.public_id().to_text();
    make_node(primary_dir, primary_key, "primary", mirror_key.public_id().to_text());
    make_node(mirror_dir, mirror_key, "mirror", primary_id);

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
