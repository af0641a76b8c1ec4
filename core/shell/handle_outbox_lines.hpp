#pragma once
// The request handler: where the outbox task hands each tick's verified lines.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "core/outbox/outbox_reader.hpp"
#include "core/shell/app_state.hpp"

namespace harlune {

// Answers every line (body, n, hash) of `lines`, in order, with exactly one line appended to `results_path`
// (unless that write fails: then "{label} results write failed: {}" is logged at "error" and the line gets no
// answer). `allowed` is the outbox's intent type list and `label` ("outbox" or "web outbox") names it in
// log lines and in the meta of the entries it journals. Every error answer is logged at "warn" as
// "{label} #{n} rejected: {text}".
//
// Per line: read and filter the body without a lock; take the engine write lock once and carry the
// request out (carry_out_request); release it; then log a change in the provenance file's state and a
// taint report, send the RecentEntry events of a
// request whose entries all went through, request settlement for a large redeem (settle lock alone), and
// write the answer. No lock is held across any other wait. The caller holds no lock; `results_path` and
// `allowed` outlive the call.
//
// A call's requests run one after another on one thread: a free engine lock is taken without a trip through
// the executor, and the call's events and log lines wake the channel's receivers at most every 50 ms (and
// when half the channel waits, and at the end of the call) rather than once per request.
boost::asio::awaitable<void> handle_outbox_lines(const AppHandle& state, OutboxLines lines,
                                                 const std::filesystem::path& results_path,
                                                 const std::vector<std::string>& allowed, const char* label);

}  // namespace harlune
