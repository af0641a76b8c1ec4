#pragma once
// An outbox's start-up mark: which lines a restarted daemon skips, which it answers from what is stored,
// and which it carries out.
//
// A line at or below the largest "n" its results file answers was answered: it is skipped, provided the
// results file belongs to this outbox's chain. Above the mark, no line at or below the last one whose
// effect is stored (its unit in the journal, or its change named by the provenance file) is carried out
// again: a stored one is answered from what is stored (a crash between the store and the answer), the
// others were answered into a results file that lost them. Every later line is carried out. A line's
// "hash" covers, through "prev", every line before it.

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

// Keeps at most this many stored requests above an outbox's results mark. A batch's answers are written
// before the next batch of its outbox is stored, so after a crash at most one batch (kBatchRequestsMax)
// is stored without its answers; more means a results file that lost answers (removed, rotated, cut),
// whose older stored lines are then left unanswered rather than held in memory without bound.
inline constexpr std::size_t kStoredAboveMax = 4096;

// What the journal says of one outbox's lines, taken in one entry at a time during replay.
struct OutboxStored {
    std::uint64_t answered = 0;       // the results file's mark, known before replay
    std::optional<CarriedLine> last;  // the last line of this outbox the journal holds, in journal order
    std::deque<StoredRequest> above;  // journaled lines with n > answered, the newest kStoredAboveMax

    // The first entry of a request's unit (meta "n", "hash", the entry, meta "admit").
    void note(std::uint64_t n, std::optional<std::string_view> hash, const LedgerEntry& first,
              std::optional<std::string_view> admit);
};

struct OutboxStart {
    std::uint64_t skip_through = 0;  // the reader's mark: lines at or below it were answered
    // Lines above the mark and at or below this were carried out before: they are answered from what is
    // stored, or again with a refusal that never depended on the state, or else left without an answer
    // (their answer was lost with the results file); never carried out again.
    std::uint64_t floor = 0;
    std::deque<StoredRequest> stored_answers;  // lines above the mark to answer from what is stored
    std::vector<StartNotice> notices;          // to log once the state exists
};

// Which of the given lines the outbox holds (outbox_holds_lines on the outbox's path).
using HeldLines = std::function<std::vector<bool>(const std::vector<LineId>&)>;

// The largest line of the outbox whose unit the journal holds (largest_journaled_line_held): asked only
// when the outbox does not hold the last line the journal holds.
using HeldPrefix = std::function<std::uint64_t()>;

// The start of the outbox labelled `label` (at `outbox`, answered in `results`), given what the journal
// says of it, the provenance-only request the provenance file names, and the last line the daemon
// answered before it stopped (`answered_last`, none when unknown). Lines are told apart by their hash,
// which covers through "prev" every line before them; a number alone proves nothing.
// - The results file's mark counts when the outbox holds `answered_last` (then the larger of the two
//   counts: a results file rotated since still answered them), or, when that is unknown, when it holds
//   the journal's last line. Otherwise only the lines the outbox shares with what the journal holds
//   count (`prefix`), with a warn line "{label} {outbox} does not hold line #{n} answered in {results};
//   carried out from #{m}" (or "... line #{n} that the journal holds; ...").
// - The floor is the last line the journal holds, or the provenance file names, that the outbox holds.
OutboxStart outbox_start(std::string_view label, const std::string& outbox, const std::string& results,
                         OutboxStored stored, const std::optional<ProvenanceRequest>& saved,
                         const std::optional<LineId>& answered_last, const HeldLines& held,
                         const HeldPrefix& prefix);

// The mark of an outbox found replaced or cut shorter while the daemon runs, given the last line read from
// the file it replaced: when the new file still holds that line it is the same chain through it, and
// that line is the mark; when it does not (or nothing was read), the mark is the last of its lines the
// journal carried out (`prefix`), so a chain that shares the old one's first lines does not carry them
// out again.
std::uint64_t replaced_outbox_mark(const std::optional<LineId>& last_read, const HeldLines& held,
                                   const HeldPrefix& prefix);

// The stored request for line (n, hash) among `answers`, taken out of it; none when it is not there.
std::optional<StoredRequest> take_stored_answer(std::deque<StoredRequest>& answers, std::uint64_t n,
                                                std::string_view hash);

}  // namespace harlune
