#pragma once
// Running the external prover as a child process with a time limit, its output captured.

#include <boost/asio/awaitable.hpp>

#include "core/settle/prover_outcome.hpp"
#include "core/settle/prover_spawn.hpp"

namespace harlune {

// Output kept per stream: the tail of standard output (where the result line is) and of standard error.
inline constexpr std::size_t kProverStdoutKeepBytes = 1u << 20;
inline constexpr std::size_t kProverStderrKeepBytes = 64u << 10;

// One run of the prover: starts `cmd`, reads both output pipes and waits for the exit without blocking
// a worker thread, all within `cmd.timeout_secs`. When the limit passes, the child's whole process
// group is killed and reaped, and the run fails with "prover timed out after {}s". When the coroutine is
// abandoned (the runtime ends), the child's group is killed too. Never throws; takes no lock.
boost::asio::awaitable<ProverOutcome> run_prover(ProverCommand cmd);

}  // namespace harlune
