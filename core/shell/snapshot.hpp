#pragma once
// The health snapshot (`Status`) taken under the locks, for the health report and the announcements.

#include <boost/asio/awaitable.hpp>
#include <cstdint>

#include "core/health/status.hpp"
#include "core/shell/app_state.hpp"

namespace harlune {

// One consistent snapshot of the daemon. Lock order: the `settle` read lock (copy, release), then the
// `engine` read lock, held while the settlement and audit files and the outbox metadata are read; under
// it the `peers` and `endpoint_id` locks are only tried (busy: 0 peers, no endpoint id). Used by the
// health task every 2 s and by the announce task.
boost::asio::awaitable<Status> snapshot_status(const AppHandle& state);

// The fields that come from the engine state alone, the settle copy, audit, peers and endpoint id aside.
// `now` is the wall clock in Unix seconds (for the age of the last entry). Caller holds the engine read
// lock.
void fill_engine_fields(Status& status, const EngineState& engine, std::uint64_t now);

}  // namespace harlune
