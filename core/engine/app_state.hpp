#pragma once
// The one shared state of the daemon. Built once at start-up, held by a shared handle that every task
// clones, and alive until the process exits.
//
// Locking: a task holds at most one of the four locks at a time; the one exception is the health snapshot,
// which holds the engine read lock and only *tries* the peers and endpoint_id locks. No lock is held across
// a network operation. `log_event` takes the engine write lock itself, so nobody logs while holding it.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "core/config/config.hpp"
#include "core/engine/events.hpp"
#include "core/health/status.hpp"
#include "core/journal/journal.hpp"
#include "core/ledger/ledger.hpp"
#include "core/outbox/outbox_reader.hpp"
#include "core/peers/peer_info.hpp"
#include "core/provenance/provenance.hpp"
#include "core/runtime/rwlock.hpp"

namespace harlune {

// Everything behind the engine lock; every access, read or write, happens under it.
struct EngineState {
    GameStatus game;                             // written by the health task only, once per tick
    std::optional<std::uint64_t> last_entry_ts;  // Unix seconds of the last journaled request entry
    Provenance provenance;                       // daily caps and taint, as loaded at start-up
    Journal journal;
    std::deque<LogRecord> log_records;           // at most kLogRecordsMax
    std::deque<RecentEntry> recent_entries;      // at most kRecentEntriesMax
    OutboxReader outbox;                         // the game outbox, read by the outbox task
    OutboxReader web_outbox;                     // the web outbox, read by the outbox task
    Ledger ledger;                               // changed only through apply_entry
    std::uint64_t accepted = 0;                  // entries journaled by the request handler
    std::uint64_t rejected = 0;                  // requests refused for a counted reason
    bool halted = false;                         // set once after a journal write failure, never cleared
};

struct AppState {
    AppState(Config cfg, EngineState engine_state, EventChannel::Sender sender)
        : engine(std::move(engine_state)),
          started(std::chrono::steady_clock::now()),
          events(std::move(sender)),
          config(std::move(cfg)) {}

    RwLock<EngineState> engine;
    const std::chrono::steady_clock::time_point started;
    RwLock<PeerTable> peers;                         // written by the gossip receive task
    RwLock<std::optional<std::string>> endpoint_id;  // stored once by the peer start-up
    // The settlement task's status and back-off: written by the settlement task (claim, record, reschedule)
    // and by the request handler (`requested` only); the health and announce tasks read a copy.
    RwLock<SettleState> settle;
    EventChannel::Sender events;
    const Config config;  // never changed or reloaded
};

using AppHandle = std::shared_ptr<AppState>;

}  // namespace harlune
