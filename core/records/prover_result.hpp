#pragma once
// The outcome line that the external prover prints.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_result.hpp"

namespace harlune {

struct ProverResult {
    bool ok = false;                        // the prover's verdict
    std::uint64_t settled_seq = 0;          // journal seq settled through; 0 when absent
    std::optional<std::string> root;        // a root hash text
    std::optional<std::string> tx;          // a transaction text
    std::optional<std::uint64_t> entries;   // entries settled by the run
    std::optional<std::uint64_t> proof_ms;  // proving time in milliseconds
    std::optional<std::string> error;       // the prover's error text

    bool operator==(const ProverResult&) const = default;
};

// Reads one trimmed output line by the common reading rules: object (other members skipped), or
// 7-element array in declaration order. Only "ok" is required; "settled_seq" may be absent but not
// null. Errors carry their position. Pure.
JsonResult<ProverResult> prover_result_from_json(std::string_view text);

}  // namespace harlune
