#pragma once
// The one shared state of the daemon. Built once at start-up, held by a shared handle that every task
// clones, and alive until the process exits.
//
// Locking: a task holds at most one of the four locks at a time; the one exception is the health snapshot,
// which holds the engine read lock and only *tries* the peers and endpoint_id locks. No lock is held across
// a network operation. `log_event` takes the engine write lock itself, so nobody logs while holding it.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/config/config.hpp"
#include "core/engine/engine_state.hpp"
#include "core/peers/peer_info.hpp"
#include "core/runtime/rwlock.hpp"
#include "core/settle/settle_status.hpp"
#include "core/shell/events.hpp"

namespace harlune {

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
