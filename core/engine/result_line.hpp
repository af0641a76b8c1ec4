#pragma once
// The answer to one outbox line: one compact JSON line of the outbox's results file.

#include <cstdint>
#include <string>
#include <variant>

#include "core/json/json_value.hpp"

namespace harlune {

// Success carries the result value, failure the error text.
struct ResultLine {
    std::uint64_t n = 0;  // the outbox line's "n"
    std::variant<JsonValue, std::string> outcome;

    bool ok() const { return outcome.index() == 0; }
};

// The line's text without its "\n": {"n":N,"ok":true,"result":R} or {"error":E,"n":N,"ok":false}, compact,
// keys in ascending byte order (also inside R). Pure.
std::string result_line_text(const ResultLine& line);

}  // namespace harlune
