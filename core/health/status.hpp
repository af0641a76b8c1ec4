#pragma once
// The health snapshot behind "health.json" and the announcements, and its parts.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "core/settle/settle_status.hpp"
#include "core/util/int128.hpp"

namespace harlune {

// The game server's reachability, kept in EngineState.game (written by the health task only).
struct GameStatus {
    bool up = false;                       // fresh heartbeat or successful TCP connect
    std::optional<u128> latency_ms;        // whole ms of the successful TCP connect
    std::optional<std::string> mode;       // the heartbeat's mode, when the heartbeat was used
    std::optional<std::uint32_t> players;  // the heartbeat's player count
    std::string source;                    // "game", "tcp" or "none"; empty before the first probe

    bool operator==(const GameStatus&) const = default;
};

// An outside count of the vault compared with the ledger's vault balances.
struct AuditStatus {
    std::uint64_t ts = 0;               // the audit file's "ts"
    std::uint64_t vault_dia_items = 0;  // the audit's "dia_items"
    std::uint64_t vault_nsc_items = 0;  // the audit's "nsc_items"
    double held_dia_items = 0.0;        // ledger vault nether-star milli / 1000
    double held_nsc_items = 0.0;        // ledger vault netherite-scrap milli / 1000
    bool ok = false;                    // both counts equal the held items within 1e-9

    bool operator==(const AuditStatus&) const = default;
};

// One snapshot; fields in the order of the keys of "health.json".
struct Status {
    std::uint64_t uptime_secs = 0;
    std::string role;  // "primary" or "mirror"
    GameStatus minecraft;
    bool outbox_present = false;
    bool outbox_chain_ok = false;
    std::uint64_t outbox_lines = 0;
    std::uint64_t journal_height = 0;
    std::uint64_t ledger_seq = 0;
    std::uint64_t accepted = 0;
    std::uint64_t rejected = 0;
    std::uint64_t settled_seq = 0;
    std::uint64_t pending_entries = 0;
    // Vault nether-star milli, vault netherite-scrap milli, K supply milli.
    std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> held_milli{0, 0, 0};
    bool invariants_ok = false;
    std::optional<AuditStatus> audit;
    SettleStatus settle;
    std::uint64_t peers = 0;
    std::optional<std::string> endpoint_id;
    std::optional<std::uint64_t> last_entry_age_secs;
    std::string journal_head;  // 64 lower-case hex digits
    bool halted = false;

    bool operator==(const Status&) const = default;
};

}  // namespace harlune
