#pragma once
// Requests carried out in batches: each request is one durable unit (all its journal entries, and for a
// deposit the admission they carry), and the units of a batch reach the journal with one write and one
// sync. Synchronous; the caller holds the engine write lock from the first add to commit.
//
// The rule: an ok answer means the request's whole effect is stored; an error answer means nothing of it
// is stored. So a request is applied to the ledger and provenance in memory and staged; a request that
// is refused part way is taken back whole; commit writes and syncs the staged lines, then saves
// provenance, and only then are the answers final. A failed write is cut back and the whole batch taken
// back; when even the cut fails the engine halts and the batch stays unanswered for the next start.
//
// Provenance-only requests (a taint report, a deposit refused whole that absorbed taint) are stored by
// the provenance file's save, which names their line; a batch closes after such a request, so that one
// save stores at most one of them.
//
// In a batch every request that stores something comes before every request that stores nothing: a
// request that would store after one that did not is declined (taken back whole) and goes first into the
// next batch. So when a crash falls between a batch's store and its answers, the unanswered requests that
// stored nothing all come after the batch's last stored one, and a restart carries them out again
// against exactly the state they saw: the journal's end.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/config/config.hpp"
#include "core/engine/carry_out_request.hpp"
#include "core/engine/engine_state.hpp"
#include "core/journal/journal.hpp"
#include "core/ledger/ledger_apply.hpp"
#include "core/provenance/provenance.hpp"
#include "core/records/intent.hpp"

namespace harlune {

// A batch closes at this many requests or staged bytes, so that the first answers of a long burst come
// after one sync of a bounded write.
inline constexpr std::size_t kBatchRequestsMax = 512;
inline constexpr std::size_t kBatchBytesMax = std::size_t{4} << 20;

class RequestBatch {
  public:
    RequestBatch(EngineState& engine, const Config& config);
    RequestBatch(const RequestBatch&) = delete;
    RequestBatch& operator=(const RequestBatch&) = delete;
    // A batch left uncommitted is taken back.
    ~RequestBatch();

    // Carries out one request at `now` in memory and returns its index in the outcomes. After a
    // provenance-only request, or at the bounds, full() is true and the caller commits. None: the request
    // would store after one that stored nothing; it was taken back whole, full() is true, and the caller
    // commits and adds it to the next batch (a batch's first request is never declined).
    std::optional<std::size_t> add(const Intent& intent, LineTag line, std::uint64_t now);
    bool full() const { return full_; }
    bool empty() const { return outcomes_.empty(); }

    // Stores the batch and returns the outcomes, in the order added. After a write that could not be
    // cut back, every outcome has `unanswered` set and the engine is halted.
    std::vector<RequestOutcome> commit();

  private:
    struct Pending {
        bool provenance_only = false;
        std::vector<RecentEntry> entries;  // staged records, for the ring once stored
    };

    void take_back_all();

    EngineState& engine_;
    const Config& config_;
    LedgerUndo ledger_undo_;
    ProvenanceUndo prov_undo_;
    JournalStage stage_;
    std::vector<RequestOutcome> outcomes_;
    std::vector<Pending> pending_;
    std::optional<std::uint64_t> last_ts_;  // the newest request with entries
    LineTag last_line_;                     // the provenance-only request that closed the batch
    std::uint64_t staged_accepted_ = 0;
    bool stored_nothing_ = false;  // a request carried out in this batch stored nothing
    bool full_ = false;
    bool committed_ = false;
};

}  // namespace harlune
