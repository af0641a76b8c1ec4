#pragma once
// File locations and the journal read permission derived from a loaded `Config`. Pure functions.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"
#include "core/util/error.hpp"

namespace harlune {

// Name of the node key file inside `data_dir`.
inline constexpr std::string_view kNodeKeyFileName = "node.key";

// Name of the file in `data_dir` whose lock marks the daemon that owns the directory.
inline constexpr std::string_view kLockFileName = "sidecar.lock";

// data_dir/"journal.jsonl".
std::filesystem::path journal_path(const Config& config);

// data_dir/"node.key": the node's Ed25519 secret key.
std::filesystem::path node_key_path(const Config& config);

// `web_outbox_path` when set; else "web-outbox.jsonl" in place of the file name of `outbox_path`.
std::filesystem::path web_outbox_file(const Config& config);

// `web_results_path` when set; else "web-results.jsonl" in place of the file name of `outbox_path`.
std::filesystem::path web_results_file(const Config& config);

// data_dir/"sidecar.lock".
std::filesystem::path lock_path(const Config& config);

// data_dir/"answered.json": the last line of each outbox whose answer was written.
std::filesystem::path answered_path(const Config& config);

// Every file the daemon keeps in `data_dir`: the journal, "provenance.json", "health.json",
// "settle-history.jsonl", the node key, "endpoint_id", the lock file and "answered.json". Nothing else may
// write into them (an answer appended to the journal would end the next start-up); see LineAppender::refuse.
std::vector<std::filesystem::path> daemon_files(const Config& config);

// The first pair of configured files that name one file once the defaults are applied (compared as
// absolute, normalised paths with symbolic links resolved as far as they exist): the web outbox and the
// game outbox, or the web results file and the game results file. The error names both keys and the path.
std::optional<Error> colliding_paths(const Config& config);

// Whether the peer with this endpoint id text may pull the journal: any peer with `p2p.open_read`, else one
// whose id equals an allowlist entry byte for byte.
bool peer_may_read(const Config& config, std::string_view endpoint_id);

}  // namespace harlune
