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
// filtered, and either settled from what start-up found (a line at or below the outbox's floor is answered
// from what is stored, answered again with the reader's refusal, or left without an answer and named in
// one warn line per call; it is never carried out again) or carried out in memory; the batch is then
// stored (one journal write, one sync, one provenance save) and the lock released. Then, per line in
// order: the log lines of a halt, a provenance file's state change and a taint report, the RecentEntry
// events of a stored request, settlement for a large redeem (settle lock alone), and the answer. A batch's
// answers are written before the next batch is stored. No lock is held across any other wait. The caller
// holds no lock; `results_path` and `allowed` outlive the call.
//
// Answers are written in line order. When one cannot be written ("{label} results write failed: {}" at
// "error", once until a write succeeds again), the answers of the batch's lines up to its last stored one
// wait in EngineState (a restart would answer those from what is stored); the lines after it stored
// nothing and are held back, with every line not reached yet, to be carried out again once nothing waits
// (so none is answered from a state that later lines may change). The next call writes the waiting
// answers first; while any waits, no further line of the outbox is carried out and the outbox task reads
// none. Answers never go into one of the daemon's own files (daemon_files). After a store whose outcome is
// unknown (the engine stopped answering), nothing more is answered. After the answers, the last line
// settled goes to the answered file (answered_path; a failed write is logged once at "warn").
//
// The call's events and log lines wake the channel's receivers at most every 50 ms (and when half the
// channel waits, and at the end of the call) rather than once per request.
boost::asio::awaitable<void> handle_outbox_lines(const AppHandle& state, OutboxLines lines,
                                                 const std::filesystem::path& results_path,
                                                 const std::vector<std::string>& allowed, const char* label);

}  // namespace harlune
