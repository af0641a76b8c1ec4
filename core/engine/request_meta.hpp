#pragma once
// Which outbox line an entry was journaled for.
//
// Every entry the request handler journals carries in its meta the line's "n" and "src" (the outbox
// label) beside "ts": {"n":N,"src":"outbox","ts":T}, plus "h" from the journal. Meta is outside the chain
// hash, so the chain is unchanged, and entries without these members read as before.
//
// Start-up uses them to close the crash window between a request's journal append and its answer: a
// line whose entries reached the journal is never carried out again, even when its answer is missing.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json/json_value.hpp"
#include "core/records/entry.hpp"

namespace harlune {

// The outbox labels, as logged and as journaled in meta "src".
inline constexpr std::string_view kGameOutboxLabel = "outbox";
inline constexpr std::string_view kWebOutboxLabel = "web outbox";

// {"n":n,"src":src,"ts":ts}.
JsonValue request_meta(std::uint64_t n, std::string_view src, std::uint64_t ts);

// The largest line number journaled for each outbox (0: none).
struct JournaledMarks {
    std::uint64_t outbox = 0;
    std::uint64_t web_outbox = 0;

    // Takes in one stored entry: its meta "n" (an unsigned integer) counts for the outbox its meta "src"
    // names exactly; entries without both, or with another "src", change nothing.
    void note(const Entry& entry);
    // The same from the two members as the journal's open finds them (none: absent or of another type).
    void note(std::optional<std::uint64_t> n, std::optional<std::string_view> src);
};

// An outbox's start-up mark: lines at or below it are not handed on again. The larger of the largest "n"
// its results file answers and the largest "n" journaled for it.
inline std::uint64_t start_mark(std::uint64_t answered, std::uint64_t journaled) {
    return journaled > answered ? journaled : answered;
}

// The start-up warning when a journaled line has no answer: "{label} #{n} was journaled but has no
// answer; not carried out again". None when `journaled` <= `answered`.
std::optional<std::string> unanswered_warning(std::string_view label, std::uint64_t answered,
                                              std::uint64_t journaled);

}  // namespace harlune
