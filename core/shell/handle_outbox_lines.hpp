#pragma once
// The request handler: where the outbox task hands each tick's verified lines.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "core/outbox/outbox_reader.hpp"
#include "core/shell/app_state.hpp"

namespace harlune {

// Answers every line (body, n, hash) of `lines`, in order, with exactly one line appended to `results_path`.
// `allowed` is the outbox's intent type list and `label` ("outbox" or "web outbox") names it in log lines
// and in the meta of the entries it journals. Every error answer is logged at "warn" as
// "{label} #{n} rejected: {text}".
//
// The lines go in batches (RequestBatch): under one hold of the engine write lock each line is read and
// filtered, answered from what is stored when start-up found its effect stored without an answer, or
// carried out in memory; the batch is then stored (one journal write, one sync, one provenance save) and
// the lock released. Then, per line in order: the log lines of a halt, a provenance file's state change
// and a taint report, the RecentEntry events of a stored request, settlement for a large redeem (settle
// lock alone), and the answer. No lock is held across any other wait. The caller holds no lock;
// `results_path` and `allowed` outlive the call.
//
// Answers are written in line order. One that cannot be written ("{label} results write failed: {}" at
// "error", once) waits in EngineState with every later one of this outbox, and the next call writes them
// first; the outbox task reads no new line of the outbox meanwhile. Answers never go into one of the
// daemon's own files (daemon_files). After a store whose outcome is unknown (the engine stopped
// answering), nothing more is answered.
//
// The call's events and log lines wake the channel's receivers at most every 50 ms (and when half the
// channel waits, and at the end of the call) rather than once per request.
boost::asio::awaitable<void> handle_outbox_lines(const AppHandle& state, OutboxLines lines,
                                                 const std::filesystem::path& results_path,
                                                 const std::vector<std::string>& allowed, const char* label);

}  // namespace harlune
