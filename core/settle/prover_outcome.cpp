/*
 * Turns a finished prover process into a ProverOutcome: decoded stdout supplies the result line,
 * while the exit status and stderr tail build the error text, and two helpers cover runs that
 * yielded no output.
 */
#include "core/settle/prover_outcome.hpp"

#include "core/settle/prover_output.hpp"
#include "core/util/unicode_text.hpp"

namespace harlune {

namespace {

std::string exit_notation(const ProverExit& exit) {
    if (exit.code) return std::to_string(*exit.code);
    // Without a code the signal number is shown: signal 9 gives "none, signal 9".
    return "none, signal " + std::to_string(exit.signal);
}

ProverOutcome failed(std::string error) {
    ProverOutcome out;
    out.error = std::move(error);
    return out;
}

}  // namespace

ProverOutcome prover_outcome_from_exit(const ProverExit& exit, std::string_view stdout_bytes,
                                       std::string_view stderr_bytes) {
    const std::string out_text = text::utf8_lossy(stdout_bytes);
    const std::string err_text = text::utf8_lossy(stderr_bytes);
    std::optional<ProverResult> result = parse_prover_output(out_text);
    if (!result) {
        return failed("no result from prover (exit " + exit_notation(exit) + "): " + tail_text(err_text));
    }
    ProverOutcome outcome;
    // A nonzero or absent code fails the run even when the result says ok; the error then comes
    // from the result, else the stderr tail.
    outcome.ok = exit.code == 0 && result->ok;
    if (!outcome.ok) outcome.error = result->error ? *result->error : tail_text(err_text);
    outcome.result = std::move(result);
    return outcome;
}

ProverOutcome prover_timed_out(std::uint64_t timeout_secs) {
    return failed("prover timed out after " + std::to_string(timeout_secs) + "s");
}

ProverOutcome prover_not_started(std::string_view os_error, std::string_view program,
                                 std::string_view where) {
    if (program.empty()) return failed("could not start prover: " + std::string(os_error));
    return failed("could not start prover " + std::string(program) + ": " + std::string(os_error) +
                  std::string(where));
}

}  // namespace harlune
