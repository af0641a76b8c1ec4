#pragma once
// File locations and the journal read permission derived from a loaded `Config`. Pure functions.

#include <filesystem>
#include <string_view>

#include "core/config/config.hpp"

namespace harlune {

// Name of the node key file inside `data_dir`.
inline constexpr std::string_view kNodeKeyFileName = "node.key";

// data_dir/"journal.jsonl".
std::filesystem::path journal_path(const Config& config);

// data_dir/"node.key": the node's Ed25519 secret key.
std::filesystem::path node_key_path(const Config& config);

// `web_outbox_path` when set; else "web-outbox.jsonl" in place of the file name of `outbox_path`.
std::filesystem::path web_outbox_file(const Config& config);

// `web_results_path` when set; else "web-results.jsonl" in place of the file name of `outbox_path`.
std::filesystem::path web_results_file(const Config& config);

// Whether the peer with this endpoint id text may pull the journal: any peer with `p2p.open_read`, else one
// whose id equals an allowlist entry byte for byte.
bool peer_may_read(const Config& config, std::string_view endpoint_id);

}  // namespace harlune
