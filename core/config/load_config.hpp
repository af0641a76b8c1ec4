#pragma once
// Loading the configuration at start-up: the file, then the environment overrides, then the prover's
// environment from "settle.env". Runs once, before any task; nothing reloads the result.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/config/config.hpp"
#include "core/util/error.hpp"

namespace harlune {

// The configuration at `path`. A path whose metadata cannot be read (missing file included) gives every
// default. A file that cannot be read fails with "configuration {path}: " and the system's text,
// "{strerror} (os error {errno})" (for a directory "Is a directory (os error 21)"), and one that is not
// UTF-8 with "configuration {path}: stream did not contain valid UTF-8 at byte offset {o}"; a TOML error
// is `config_from_toml`'s report. Then `apply_env_overrides` and `merge_settle_env`;
// last, two outboxes or two results files that name one file fail (`colliding_paths`).
// Creates nothing and logs nothing.
Result<Config> load_config(const std::filesystem::path& path);

// True when the variable is set to exactly "1" or to "true" in any letter case; false otherwise (unset,
// not UTF-8, "0", "yes", " 1").
bool env_flag(const char* name);

// The variable split at ",", each piece trimmed of white space, empty pieces dropped; nothing when unset
// or not UTF-8. An empty value gives the empty list.
std::optional<std::vector<std::string>> env_list(const char* name);

// HARLUNE_SETTLE and HARLUNE_P2P can switch `settle.enabled` and `p2p.enabled` on (never off);
// HARLUNE_PROVER_DIR (non-empty) replaces `settle.working_dir`; HARLUNE_P2P_ALLOWLIST and
// HARLUNE_P2P_BOOTSTRAP, when set, replace `p2p.allowlist` and `p2p.bootstrap`.
void apply_env_overrides(Config& config);

// With `settlement_path` set: puts RESULT_PATH = `settlement_path` into `settle.env` unless the table has
// it, then applies the "KEY=value" lines of "settle.env" in the settlement file's directory, each replacing
// what was there. A missing or unreadable file is skipped silently. Without `settlement_path`, nothing.
void merge_settle_env(Config& config);

}  // namespace harlune
