#pragma once
// The outcome of one prover run and how it follows from what the process did.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/records/prover_result.hpp"

namespace harlune {

struct ProverOutcome {
    bool ok = false;
    std::optional<std::string> error;    // set whenever ok is false
    std::optional<ProverResult> result;  // the result line, when one was read
    std::uint64_t ms = 0;                // from the start instant to the end of the wait
};

// How the process ended: an exit code, or the signal that ended it.
struct ProverExit {
    std::optional<int> code;
    int signal = 0;  // meaningful only without a code
};

// The outcome of a process that ran to its end, from its exit and its raw outputs (decoded as UTF-8 with
// invalid sequences replaced by U+FFFD):
//  - no result line: not ok, "no result from prover (exit {}): {}" with the exit notation ("3", or
//    "none, signal 9") and the tail of standard error;
//  - a result: ok when the code is 0 and the result says ok; otherwise the result's error, else the tail
//    of standard error. `ms` is left 0 for the caller. Pure.
ProverOutcome prover_outcome_from_exit(const ProverExit& exit, std::string_view stdout_bytes,
                                       std::string_view stderr_bytes);

// The failures that produce no result.
ProverOutcome prover_timed_out(std::uint64_t timeout_secs);
// "could not start prover: {os_error}"; with the program named (see prover_start_where) "could not start
// prover {program}: {os_error}{where}".
ProverOutcome prover_not_started(std::string_view os_error, std::string_view program = {},
                                 std::string_view where = {});

}  // namespace harlune
