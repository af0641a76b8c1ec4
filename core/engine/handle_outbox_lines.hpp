#pragma once
// The request handler: where the outbox task hands each tick's verified lines.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "core/engine/app_state.hpp"
#include "core/outbox/outbox_reader.hpp"

namespace harlune {

// Answers every (body, n) of `lines`, in order, with one line appended to `results_path`; `allowed` is the
// outbox's intent type list and `label` ("outbox" or "web outbox") names it in log lines. Returns when
// every line is answered. The caller holds no lock; `results_path` and `allowed` outlive the call.
boost::asio::awaitable<void> handle_outbox_lines(const AppHandle& state, OutboxLines lines,
                                                 const std::filesystem::path& results_path,
                                                 const std::vector<std::string>& allowed, const char* label);

}  // namespace harlune
