#pragma once
// Daemon directories for end-to-end peer tests: a node whose identity is given in advance, so each side
// can name the other in its allow list, with its peer traffic kept on loopback.

#include <filesystem>
#include <string>

#include "core/p2p/endpoint_id.hpp"
#include "files.hpp"
#include "process.hpp"
#include "temp_dir.hpp"

namespace harlune::test {

// Writes the node key and a configuration of `role` that allows (and, on a mirror, pulls from) `peer_id`.
inline void make_node(const std::filesystem::path& dir, const p2p::SecretKey& key, const std::string& role,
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
inline Process::Options node_options(const std::filesystem::path& dir, const std::filesystem::path& p2p_dir) {
    Process::Options o;
    o.cwd = dir;
    o.env["HARLUNE_P2P_BIND"] = "127.0.0.1:0";
    o.env["HARLUNE_P2P_DIR"] = p2p_dir.string();
    return o;
}

// A primary and a mirror that name each other, in one temporary directory, with a per-host directory of
// their own.
struct PeerPair {
    PeerPair() {
        make_node(primary_dir, primary_key, "primary", mirror_key.public_id().to_text());
        make_node(mirror_dir, mirror_key, "mirror", primary_id);
    }
    TempDir root;
    const std::filesystem::path primary_dir = root.path() / "primary";
    const std::filesystem::path mirror_dir = root.path() / "mirror";
    const std::filesystem::path p2p_dir = root.path() / "p2p-dir";
    const p2p::SecretKey primary_key = p2p::SecretKey::generate();
    const p2p::SecretKey mirror_key = p2p::SecretKey::generate();
    const std::string primary_id = primary_key.public_id().to_text();
};

// A journal of `count` deposits of one item each to one player, without meta: a primary computes their heads
// at start.
inline std::string deposit_journal(int count) {
    std::string text;
    for (int seq = 1; seq <= count; ++seq) {
        text += "{\"kind\":1,\"seq\":" + std::to_string(seq) +
                ",\"deltas\":[{\"cls\":1,\"owner\":\"5\",\"asset\":\"minecraft:nether_star\",\"amt\":"
                "\"1000\"}]}\n";
    }
    return text;
}

}  // namespace harlune::test
