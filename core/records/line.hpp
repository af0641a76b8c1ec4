#pragma once
// One outbox line: the hash-chained envelope in which the game and the web front end send a request.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/json_result.hpp"

namespace harlune {

struct Line {
    std::uint64_t n = 0;  // the line's number in its outbox, from 1
    std::string prev;     // the previous line's hash text (escapes decoded); 64 "0" for line 1
    std::string body;     // the request as the exact bytes of its JSON value in the line, not decoded
    std::string hash;     // hex SHA-256 of prev followed by body (escapes decoded)

    bool operator==(const Line&) const = default;
};

// Reads one outbox line (already cut and trimmed) by the common reading rules, object or 4-element array
// form with the fields n, prev, body, hash. `body` is captured raw: from the first byte of its value to
// the last, white space around it excluded, its nesting not counted, its strings checked for bad escapes
// but not for unpaired surrogates. The reader checks no chain rule. Errors carry their position.
// Pure; safe from any thread.
JsonResult<Line> line_from_json(std::string_view text);

// Whether `line.hash` is, byte for byte, the lower-case hex SHA-256 of `prev` followed by `body` (a
// correct hash written in upper case does not hold). Pure.
bool line_hash_holds(const Line& line);

}  // namespace harlune
