#pragma once
// Start-up: the journal opened and the ledger rebuilt from it in one read of the file, without holding
// the entries. Boot calls it once, before the ledger is shared with any task, so nothing is locked.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/journal/journal.hpp"
#include "core/ledger/ledger.hpp"

namespace harlune {

// Start-up's split: a second thread pays off once a journal takes a few milliseconds to read.
inline constexpr OpenThreads kReplayThreads{std::uint64_t{8} << 20, std::size_t{256} << 10};

// The first stored entry the ledger refused.
struct ReplayFailure {
    std::uint64_t seq = 0;
    std::uint8_t reason = 0;  // RejectReason code
};

struct JournalReplay {
    Journal journal;
    std::uint64_t entries = 0;             // stored entries read
    std::optional<ReplayFailure> failure;  // set when an entry did not apply
};

// Start-up in one pass: journal_open, and every stored entry applied to `ledger` in file order
// (what apply_entry does, reusing the conversion the chain check made) until the first one
// that does not apply. The result is the same as journal_open followed by apply_entry over its
// list, in the same order of errors: an open error wins over a refusal, and entries after a
// refusal are still read and chained but not applied. Memory stays flat however long the
// journal is. `also`, when set, receives every stored entry too (after it was applied or
// skipped). `ledger` must be fresh; on an open error its content is meaningless. A journal of
// kReplayThreads.second_from bytes or more is read and chained on a second thread while this
// one applies (see OpenThreads); the ledger and `also` are only touched from this thread.
Result<JournalReplay> journal_open_replay(const std::filesystem::path& path, Ledger& ledger,
                                          const JournalVisitor& also = nullptr,
                                          JournalIo& io = posix_journal_io(),
                                          OpenThreads threads = kReplayThreads);

}  // namespace harlune
