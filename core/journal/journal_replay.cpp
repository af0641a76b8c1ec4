#include "core/journal/journal_replay.hpp"

#include "core/ledger/ledger_apply.hpp"
#include "core/ledger/reject_reason.hpp"

namespace harlune {

Result<JournalReplay> journal_open_replay(const std::filesystem::path& path, Ledger& ledger, JournalIo& io) {
    JournalReplay out;
    auto journal = journal_open_each(
        path,
        [&](Entry&& e, const LedgerEntry& validated) {
            ++out.entries;
            if (out.failure) return;
            const std::uint8_t r = ledger_apply(ledger, validated);
            if (r != kApplied) out.failure = ReplayFailure{e.seq, r};
        },
        io);
    if (!journal) return std::move(journal).error();
    out.journal = std::move(journal).value();
    return out;
}

}  // namespace harlune
