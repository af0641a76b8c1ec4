/*
 * Rebuilds a ledger while opening the journal in one pass. A visitor passed to journal_open_each
 * counts every stored entry and applies its validated form until the first refusal, which it
 * records. It forwards each entry to `also`. A prefetch callback lets the ledger warm what
 * upcoming entries touch.
 */
#include "core/journal/journal_replay.hpp"

#include "core/ledger/ledger_apply.hpp"
#include "core/ledger/reject_reason.hpp"

namespace harlune {

Result<JournalReplay> journal_open_replay(const std::filesystem::path& path, Ledger& ledger,
                                          const JournalVisitor& also, JournalIo& io, OpenThreads threads) {
    JournalReplay out;
    auto journal = journal_open_each(
        path,
        [&](const StoredEntry& e) {
            ++out.entries;
            if (!out.failure) {
                const std::uint8_t r = ledger_apply(ledger, e.validated());
                // After the first refusal, later entries are still counted and forwarded but no
                // longer applied.
                if (r != kApplied) out.failure = ReplayFailure{e.validated().seq, r};
            }
            if (also) also(e);
        },
        io, [&](const LedgerEntry& validated) { ledger_prefetch(ledger, validated); }, threads);
    if (!journal) return std::move(journal).error();
    out.journal = std::move(journal).value();
    return out;
}

}  // namespace harlune
