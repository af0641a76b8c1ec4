#pragma once
// The daemon's log: every line goes into the engine's ring and out on the event channel.

#include <boost/asio/awaitable.hpp>
#include <string>

#include "core/shell/app_state.hpp"

namespace harlune {

// Stamps, stores and publishes one log line: the record joins the bounded `log_records` ring under the
// engine write lock and goes out as a Log event (ignored when nobody listens). `level` is "info", "warn"
// or "error". The caller must not hold the engine lock.
boost::asio::awaitable<void> log_event(const AppHandle& state, const char* level, std::string message);

// log_event without waking the channel's receivers (see `send_quiet`): for a task that logs in bursts and
// wakes them itself when the burst ends.
boost::asio::awaitable<void> log_event_quiet(const AppHandle& state, const char* level, std::string message);

}  // namespace harlune
