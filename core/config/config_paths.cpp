/*
 * Derives the daemon's file locations from a `Config`: fixed names joined onto `data_dir`, and web
 * outbox and results files that fall back to names derived from the game outbox path. It also
 * refuses a configuration whose web and game files resolve to one file, and decides from
 * `open_read` or the allowlist whether a peer may pull the journal.
 */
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
    // Both web fallbacks, this one and the results one, are derived from `outbox_path`;
    // `results_path` is never used for them.
    return with_file_name(config.outbox_path.native(), "web-outbox.jsonl");
}

std::filesystem::path web_results_file(const Config& config) {
    if (config.web_results_path) return *config.web_results_path;
    return with_file_name(config.outbox_path.native(), "web-results.jsonl");
}

std::filesystem::path lock_path(const Config& config) {
    return join_path(config.data_dir.native(), kLockFileName);
}

std::filesystem::path answered_path(const Config& config) {
    return join_path(config.data_dir.native(), "answered.json");
}

// Eight paths: the journal, key, lock and answered files plus four more fixed names, all under
// `data_dir`.
std::vector<std::filesystem::path> daemon_files(const Config& config) {
    const std::string& dir = config.data_dir.native();
    return {journal_path(config),
            join_path(dir, "provenance.json"),
            join_path(dir, "health.json"),
            join_path(dir, "settle-history.jsonl"),
            node_key_path(config),
            join_path(dir, "endpoint_id"),
            lock_path(config),
            answered_path(config)};
}

namespace {

// The path as the file system resolves it, as far as its directories exist; the lexical form when even
// that cannot be found out.
std::filesystem::path resolved(const std::filesystem::path& p) {
    std::error_code ec;
    // `weakly_canonical` resolves the existing leading directories and appends the rest lexically,
    // so "./data/../data/outbox.jsonl" and "data/outbox.jsonl" resolve alike.
    std::filesystem::path out = std::filesystem::weakly_canonical(std::filesystem::absolute(p, ec), ec);
    if (ec) return p.lexically_normal();
    return out;
}

}  // namespace

std::optional<Error> colliding_paths(const Config& config) {
    // `game` refers into `config`, while `web` holds the value the lookup returned.
    const struct {
        const char* what;
        std::filesystem::path web;
        const std::filesystem::path& game;
    } pairs[] = {
        {"outbox", web_outbox_file(config), config.outbox_path},
        {"results", web_results_file(config), config.results_path},
    };
    for (const auto& p : pairs) {
        // Only the first collision is reported, outbox before results.
        if (resolved(p.web) != resolved(p.game)) continue;
        const std::string what = p.what;
        return Error("the web " + what + " file " + p.web.string() + " (web_" + what +
                     "_path) is the same file as the game " + what + " file " + p.game.string() + " (" +
                     what + "_path): each needs a file of its own");
    }
    return std::nullopt;
}

bool peer_may_read(const Config& config, std::string_view endpoint_id) {
    // `open_read` overrides the allowlist; otherwise the id must equal an entry byte for byte, and
    // an empty allowlist admits no one.
    if (config.p2p.open_read) return true;
    const auto& allow = config.p2p.allowlist;
    return std::any_of(allow.begin(), allow.end(), [&](const std::string& id) { return id == endpoint_id; });
}

}  // namespace harlune
