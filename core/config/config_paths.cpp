#include "core/config/config_paths.hpp"

#include <algorithm>

#include "core/config/path_parts.hpp"

namespace harlune {

std::filesystem::path journal_path(const Config& config) {
    return join_path(config.data_dir.native(), "journal.jsonl");
}

std::filesystem::path node_key_path(const Config& config) {
    return join_path(config.data_dir.native(), kNodeKeyFileName);
}

std::filesystem::path web_outbox_file(const Config& config) {
    if (config.web_outbox_path) return *config.web_outbox_path;
    return with_file_name(config.outbox_path.native(), "web-outbox.jsonl");
}

std::filesystem::path web_results_file(const Config& config) {
    if (config.web_results_path) return *config.web_results_path;
    return with_file_name(config.outbox_path.native(), "web-results.jsonl");
}

bool peer_may_read(const Config& config, std::string_view endpoint_id) {
    if (config.p2p.open_read) return true;
    const auto& allow = config.p2p.allowlist;
    return std::any_of(allow.begin(), allow.end(), [&](const std::string& id) { return id == endpoint_id; });
}

}  // namespace harlune
