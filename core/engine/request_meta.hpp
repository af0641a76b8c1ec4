#pragma once
// Which outbox line an entry was journaled for.
//
// Every entry the request handler journals carries in its meta the line's "n", its "hash" and "src" (the
// outbox label) beside "ts": {"hash":H,"n":N,"src":"outbox","ts":T}, plus "h" from the journal. Meta is
// outside the chain hash, so the chain is unchanged, and entries without these members read as before.
//
// Start-up uses them to close the crash window between a request's journal append and its answer: a
// line whose entries reached the journal is never carried out again, even when its answer is missing.
// The line's hash covers, through "prev", every line before it, so it tells the same outbox from a new
// one that starts again at line 1.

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

// A line carried out before a restart: its "n" and, when known, its "hash".
struct CarriedLine {
    std::uint64_t n = 0;
    // None for entries journaled before hashes were kept: `n` is then the largest such "n", and the line
    // counts as carried out whatever the outbox now holds.
    std::optional<std::string> hash;

    bool operator==(const CarriedLine&) const = default;
};

// The last line journaled for one outbox, in journal order.
struct JournaledLine {
    std::optional<CarriedLine> last;

    // An entry journaled for this outbox. With a hash it replaces what came before; without one (an old
    // journal) the largest "n" of such entries is kept, as long as no hashed entry follows.
    void note(std::uint64_t n, std::optional<std::string_view> hash);
};

// The last line journaled for each outbox.
struct JournaledMarks {
    JournaledLine outbox;
    JournaledLine web_outbox;

    // Takes in one stored entry: its meta "n" (an unsigned integer) and "hash" (a string) count for the
    // outbox its meta "src" names exactly; entries without "n" and "src", or with another "src", change
    // nothing.
    void note(const Entry& entry);
    // The same from the members as the journal's open finds them (none: absent or of another type).
    void note(std::optional<std::uint64_t> n, std::optional<std::string_view> src,
              std::optional<std::string_view> hash);
};

}  // namespace harlune
