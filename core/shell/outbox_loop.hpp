#pragma once
// The outbox task: every 250 ms, the new verified lines of the game outbox and then of the web outbox go
// to the request handler; a broken chain is logged on every tick while its file exists.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/outbox/outbox_reader.hpp"
#include "core/shell/app_state.hpp"

namespace harlune {

inline constexpr std::chrono::milliseconds kOutboxPeriod{250};

// Where a tick hands its lines: (state, lines, results path, allowed types, label); awaited.
using OutboxLinesHandler =
    std::function<boost::asio::awaitable<void>(const AppHandle&, OutboxLines, const std::filesystem::path&,
                                               const std::vector<std::string>&, const char*)>;

// One tick. On a mirror it does nothing at all. Otherwise: read the game outbox under the engine write
// lock (nothing while answers of it wait to be written; the lines held back for them first once none
// waits; a file found replaced keeps its mark when it holds the last line read from the old one, else it
// is another chain, carried out after the lines it shares with the journal, with a warn line), release
// it, hand the lines on (also an empty list) with `results_path`, `allowed_intents` and the
// label "outbox", and wait; the same for the web outbox with the effective web results path,
// `web_allowed_intents` and "web outbox"; then, under the engine write lock, save provenance changes that
// an earlier save failed to write (logging a failure once per run and the recovery); then, under one
// engine read lock, see which reader has a broken
// chain while its file exists, release it, and log "outbox hash chain broken: refusing further lines",
// then "web outbox hash chain broken: refusing further lines", at level "error". The caller holds no lock.
boost::asio::awaitable<void> outbox_tick(const AppHandle& state, const OutboxLinesHandler& handle);

// The task: a tick at once, then one every kOutboxPeriod (ticks missed while one ran long follow back to
// back), with handle_outbox_lines as the handler. Never returns.
boost::asio::awaitable<void> outbox_loop(AppHandle state);

}  // namespace harlune
