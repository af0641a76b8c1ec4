/*
 * Builds the daemon's health `Status` by reading shared state under its locks in a fixed order.
 * `snapshot_status` copies the settle status and releases that lock, then holds the engine read
 * lock for everything else, including the blocking reads of the settlement and audit files.
 * `fill_engine_fields` copies the fields that need only the engine state. The peers and endpoint
 * id locks are only tried, so a busy writer leaves those fields at their defaults rather than
 * making the snapshot wait.
 */
#include "core/shell/snapshot.hpp"

#include <cctype>
#include <chrono>

#include "core/health/audit.hpp"
#include "core/json/json_file.hpp"
#include "core/ledger/invariants.hpp"
#include "core/ledger/ledger.hpp"
#include "core/outbox/outbox_reader.hpp"
#include "core/settle/settled_seq.hpp"
#include "core/shell/settle_loop.hpp"
#include "core/util/hex.hpp"
#include "core/util/time.hpp"

namespace harlune {

namespace {

// Lower-cases `role_name` byte by byte; the cast to unsigned char keeps `tolower` defined for
// bytes above 127.
std::string role_text(Role role) {
    std::string name(role_name(role));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

}  // namespace

void fill_engine_fields(Status& status, const EngineState& engine, std::uint64_t now) {
    status.minecraft = engine.game;
    status.outbox_present = outbox_exists(engine.outbox);  // a metadata probe, under the read lock
    status.outbox_chain_ok = engine.outbox.chain_ok;
    status.outbox_lines = engine.outbox.lines_ok;
    status.journal_height = engine.journal.seq;
    status.ledger_seq = engine.ledger.seq;
    status.held_milli = vault_summary(engine.ledger);
    status.invariants_ok = check_invariants(engine.ledger);
    status.journal_head = hex_lower(engine.journal.head);
    status.accepted = engine.accepted;
    status.rejected = engine.rejected;
    if (engine.last_entry_ts) {
        // The subtraction is unsigned, so the age is clamped to 0 when the last entry's timestamp
        // is at or after `now` (for example, after the wall clock steps back).
        status.last_entry_age_secs = now > *engine.last_entry_ts ? now - *engine.last_entry_ts : 0;
    }
    status.halted = engine.halted;
}

boost::asio::awaitable<Status> snapshot_status(const AppHandle& state) {
    Status status;
    {
        // This lock is released when the block ends, before the engine lock is taken, so the two
        // locks are never held together.
        auto settle = co_await state->settle.read();
        status.settle = clone_settle_status(settle->status);
    }
    const Config& config = state->config;
    auto engine = co_await state->engine.read();
    // Measured on the steady clock, which wall-clock changes do not move, and truncated to whole
    // seconds.
    status.uptime_secs = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - state->started)
            .count());
    status.role = role_text(config.role);
    fill_engine_fields(status, *engine, unix_now());
    // A blocking file read done while the engine read lock is held; `pending_entries` then
    // combines it with the ledger seq copied just above.
    status.settled_seq = read_settled_seq(*state);
    status.pending_entries = pending_entries(status.ledger_seq, status.settled_seq);
    // The audit stays unset when the audit file cannot be read; it is checked against the two
    // amounts of the vault summary.
    if (auto audit_file = read_json_file(config.audit_path)) {
        status.audit =
            audit_status(*audit_file, std::get<0>(status.held_milli), std::get<1>(status.held_milli));
    }
    // Only tried: a writer (the gossip receive task) makes this tick show 0 peers, never wait.
    if (auto peers = state->peers.try_read()) status.peers = (*peers)->size();
    // Only tried, like peers: when the lock is busy, the endpoint id stays unset.
    if (auto id = state->endpoint_id.try_read()) status.endpoint_id = **id;
    co_return status;
}

}  // namespace harlune
