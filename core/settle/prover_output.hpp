#pragma once
// Reading what the prover printed.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/records/prover_result.hpp"

namespace harlune {

// The prover's result: the last line of `stdout_text` (lines end at "\n", a "\r" before it belongs to
// the line end) that begins with "{" after leading white space, trimmed and read as a ProverResult.
// None when no line begins with "{" or when that last such line does not read (earlier lines are not
// tried). Precondition: `stdout_text` is valid UTF-8. Pure.
std::optional<ProverResult> parse_prover_output(std::string_view stdout_text);

inline constexpr std::size_t kStderrTailBytes = 400;

// `text` trimmed of white space at both ends; when longer than `max_bytes`, "..." followed by its end,
// at most `max_bytes` bytes cut on a character boundary (so possibly a few bytes fewer). Precondition:
// `text` is valid UTF-8; the result is too. Pure.
std::string tail_text(std::string_view text, std::size_t max_bytes = kStderrTailBytes);

}  // namespace harlune
