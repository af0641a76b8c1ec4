#pragma once
// The console side of the daemon: prints every logged line and ends on Ctrl-C.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdio>

#include "core/shell/events.hpp"

namespace harlune {

// Runs until `shutdown` is set. Each wake-up looks at the shutdown flag and at the next event in a random
// order, so that neither side can starve the other. Log events are printed as "[{level}] {message}\n" to
// `out`; other events and lag reports are skipped. Whoever sets `shutdown` must then notify `rx.wake()`.
boost::asio::awaitable<void> main_loop(EventChannel::Receiver rx, const std::atomic<bool>& shutdown,
                                       std::FILE* out);

}  // namespace harlune
