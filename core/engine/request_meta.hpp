#pragma once
// Which outbox line an entry was journaled for.
//
// Every entry the request handler journals carries in its meta the line's "n", its "hash" and "src" (the
// outbox label) beside "ts": {"hash":H,"n":N,"src":"outbox","ts":T}, plus "h" from the journal. Meta is
// outside the chain hash, so the chain is unchanged, and entries without these members read as before.
//
// Start-up uses them to close the crash window between a request's journal write and its answer: a line
// whose unit reached the journal is never carried out again, and is answered from what is stored when
// its answer is missing. The line's hash covers, through "prev", every line before it, so it tells the
// same outbox from a new one that starts again at line 1.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_value.hpp"
#include "core/records/entry.hpp"

namespace harlune {

// The outbox labels, as logged and as journaled in meta "src".
inline constexpr std::string_view kGameOutboxLabel = "outbox";
inline constexpr std::string_view kWebOutboxLabel = "web outbox";

// {"hash":hash,"n":n,"src":src,"ts":ts}.
JsonValue request_meta(std::uint64_t n, std::string_view src, std::string_view hash, std::uint64_t ts);

// The meta of one entry of a request's unit: request_meta plus "more", the number of the unit's entries
// after this one (left out when 0, so a one-entry request's meta is request_meta), and "admit", a
// deposit's admission record (left out when empty). A unit whose last stored entry has "more" above 0
// was cut short by a crash.
JsonValue unit_meta(std::uint64_t n, std::string_view src, std::string_view hash, std::uint64_t ts,
                    std::uint64_t more, std::string_view admit);

// A line carried out before a restart: its "n" and, when known, its "hash".
struct CarriedLine {
    std::uint64_t n = 0;
    // None for entries journaled before hashes were kept: `n` is then the largest such "n", and the line
    // counts as carried out whatever the outbox now holds.
    std::optional<std::string> hash;

    bool operator==(const CarriedLine&) const = default;
};

}  // namespace harlune
