#pragma once
// An outbox's start-up mark: which lines a restarted daemon skips, which it answers from what is stored,
// and which it carries out.
//
// A line at or below the largest "n" its results file answers was answered: it is skipped, provided the
// results file belongs to this outbox (the outbox still holds the last journaled line at or below that
// mark: same "n", same "hash", so the same chain up to it). Above the mark, a line whose effect is stored
// (its unit in the journal, or its change named by the provenance file) but whose answer is missing (a
// crash between the store and the answer) is answered from what is stored, never carried out again;
// every other line is carried out. A line's "hash" covers, through "prev", every line before it.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/request_meta.hpp"
#include "core/ledger/ledger_entry.hpp"
#include "core/outbox/held_lines.hpp"
#include "core/provenance/provenance.hpp"
#include "core/util/int128.hpp"

namespace harlune {

// A start-up log line: (level, message).
struct StartNotice {
    const char* level = "info";
    std::string message;

    bool operator==(const StartNotice& o) const {
        return std::string_view(level) == o.level && message == o.message;
    }
};

// A request whose effect is stored, with what its answer is rebuilt from.
struct StoredRequest {
    enum class Shape : std::uint8_t {
        Empty,       // the result {}
        Deposit,     // deposit_result with `a` and `b` the whole items credited of dia and nsc
        Fill,        // fill_result with `a` filled and `b` paid milli
        Provenance,  // a provenance-only change: {} for a taint, the deposit refusal for a deposit
    };
    std::uint64_t n = 0;
    std::string hash;
    Shape shape = Shape::Empty;
    i128 a = 0;
    i128 b = 0;

    bool operator==(const StoredRequest&) const = default;
};

// Keeps at most this many stored requests above an outbox's results mark: in normal running only the
// last batch can be unanswered; more means a results file that lost answers, whose older lines are
// skipped as before.
inline constexpr std::size_t kStoredAboveMax = 4096;

// What the journal says of one outbox's lines, taken in one entry at a time during replay.
struct OutboxStored {
    std::uint64_t answered = 0;              // the results file's mark, known before replay
    std::optional<CarriedLine> at_or_below;  // the last journaled line with n <= answered
    std::deque<StoredRequest> above;         // journaled lines with n > answered, in journal order
    std::optional<CarriedLine> dropped;      // the newest line dropped from `above` at its bound

    // The first entry of a request's unit (meta "n", "hash", the entry, meta "admit").
    void note(std::uint64_t n, std::optional<std::string_view> hash, const LedgerEntry& first,
              std::optional<std::string_view> admit);
};

struct OutboxStart {
    std::uint64_t skip_through = 0;            // the reader's mark
    std::deque<StoredRequest> stored_answers;  // lines above it to answer from what is stored
    std::vector<StartNotice> notices;          // to log once the state exists
};

// Which of the given lines the outbox holds (outbox_holds_lines on the outbox's path).
using HeldLines = std::function<std::vector<bool>(const std::vector<LineId>&)>;

// The largest line of the outbox whose unit the journal holds (largest_journaled_line_held): asked only
// when the outbox is not the one its marks were made for.
using HeldPrefix = std::function<std::uint64_t()>;

// The start of the outbox labelled `label` (at `outbox`, answered in `results`), given what the journal
// says of it and the provenance-only request the provenance file names when it came from this outbox.
// Notices:
// - at "warn", when the outbox does not hold the last journaled line at or below the results mark:
//   "{label} {outbox} does not hold line #{n} answered in {results}; carried out from #{m}", where the
//   lines before #m are the same lines the journal carried out (`prefix`), so none is carried out twice;
// - at "warn", when stored lines were dropped at the bound: "{label} #{n} was journaled but has no
//   answer; not carried out again".
OutboxStart outbox_start(std::string_view label, const std::string& outbox, const std::string& results,
                         OutboxStored stored, const std::optional<ProvenanceRequest>& saved,
                         const HeldLines& held, const HeldPrefix& prefix);

// The mark of an outbox found replaced or cut shorter while the daemon runs, given the largest "n" its
// results file answers and the last line of it whose unit reached the journal: when the new file still
// holds that line it is the same chain through it, and the mark is the larger of the two; when it does
// not, the mark is the last of its lines the journal carried out (`prefix`: a chain that shares the old
// one's first lines does not carry them out again); with no such line the results file counts.
std::uint64_t replaced_outbox_mark(std::uint64_t answered, const std::optional<CarriedLine>& journaled,
                                   const HeldLines& held, const HeldPrefix& prefix);

// The stored request for line (n, hash) among `answers`, taken out of it; none when it is not there.
std::optional<StoredRequest> take_stored_answer(std::deque<StoredRequest>& answers, std::uint64_t n,
                                                std::string_view hash);

}  // namespace harlune
