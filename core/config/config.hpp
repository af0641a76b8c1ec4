#pragma once
// The daemon's configuration: the records that "sidecar.toml" is read into, with every default.
//
// A `Config` is built once at start-up (`load_config`, load_config.hpp), embedded by value in the shared
// state and never changed afterwards, so every task reads it without a lock. Fields are declared in the
// order of their TOML keys. Paths are the configured text unchanged; nothing here touches the file system.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/error.hpp"

namespace harlune {

// What this node does with the journal: a primary processes the outboxes and may settle; a mirror pulls
// and applies the journal of its primary.
enum class Role : std::uint8_t {
    Primary = 0,  // TOML text "primary"
    Mirror = 1,   // TOML text "mirror"
};

// "Primary" or "Mirror"; in lower case this is the TOML text.
std::string_view role_name(Role role);

// [p2p]
struct P2pConfig {
    bool enabled = false;
    std::vector<std::string> allowlist;  // endpoint ids that may pull the journal; a mirror pulls from [0]
    std::vector<std::string> bootstrap;  // endpoint ids given when joining the world's topic
    bool open_read = false;              // any peer may pull the journal

    bool operator==(const P2pConfig&) const = default;
};

// [settle]
struct SettleConfig {
    bool enabled = false;
    std::string program;            // default "node"
    std::vector<std::string> args;  // "{journal}" and "{through}" replaced per run
    std::optional<std::filesystem::path> working_dir;
    std::string daily_at_utc;                // "HH:MM" in UTC, default "04:00"; not validated
    std::uint64_t max_pending = 2000;        // unsettled entries that start an early run
    std::uint64_t big_redeem_items = 64;     // whole items from which a redeem asks to settle
    std::uint64_t timeout_secs = 1800;       // limit of one prover run
    std::map<std::string, std::string> env;  // extra prover environment, ordered by key bytes

    bool operator==(const SettleConfig&) const = default;
};

// One [[attest.profiles]] entry.
struct Profile {
    std::string ns;                   // required
    std::vector<std::string> kinds;   // empty: any kind
    std::vector<std::string> values;  // empty: any value
    std::size_t max_value_len = 256;  // bytes

    bool operator==(const Profile&) const = default;
};

// [attest]
struct AttestConfig {
    std::vector<Profile> profiles;  // file order; none means every attest intent is refused

    bool operator==(const AttestConfig&) const = default;
};

// [fees]
struct Fees {
    std::uint64_t bps = 0;        // basis points on fills of orders that want "harlune:k"
    std::uint64_t min_milli = 0;  // smallest fee when a fee is charged

    bool operator==(const Fees&) const = default;
};

struct Config {
    std::string world_id;  // default "harlune-world"
    Role role = Role::Primary;
    std::filesystem::path data_dir;      // default "./data"
    std::string minecraft_addr;          // default "127.0.0.1:25565"; not validated
    std::filesystem::path outbox_path;   // default "./data/outbox.jsonl"
    std::filesystem::path results_path;  // default "./data/results.jsonl"
    std::optional<std::filesystem::path> settlement_path;
    std::optional<std::filesystem::path> audit_path;
    std::uint64_t daily_cap_dia_items = 64;
    std::uint64_t daily_cap_nsc_items = 64;
    P2pConfig p2p;
    SettleConfig settle;
    AttestConfig attest;
    std::vector<std::string> allowed_intents;  // game outbox; empty allows every type
    std::optional<std::filesystem::path> web_outbox_path;
    std::optional<std::filesystem::path> web_results_path;
    std::vector<std::string> web_allowed_intents;  // web outbox; empty allows every type
    Fees fees;

    bool operator==(const Config&) const = default;
};

// Fresh copies of the defaults that are not zero, false, empty or none.
std::string default_world_id();
std::filesystem::path default_data_dir();
std::string default_minecraft_addr();
std::filesystem::path default_outbox_path();
std::filesystem::path default_results_path();
std::vector<std::string> default_web_allowed_intents();
std::string default_program();
std::vector<std::string> default_prover_args();
std::string default_daily_at_utc();

// The [settle] table of all defaults; the value of `settle` when the document has none.
SettleConfig default_settle();

// Reads one TOML document into a `Config`: listed keys are matched byte for byte in document order, other
// keys are skipped at every level, absent keys take their defaults. The first problem in the document ends
// the reading; the error's message is the full report ("TOML parse error at line {}, column {}" with the
// source line and carets, then the reason, ending in "\n"). The empty text gives every default.
Result<Config> config_from_toml(std::string_view text);

}  // namespace harlune
