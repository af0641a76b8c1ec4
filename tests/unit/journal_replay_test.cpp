#include "core/journal/journal_replay.hpp"

#include <gtest/gtest.h>

#include "core/journal/chain_step.hpp"
#include "core/journal/journal_line.hpp"
#include "core/ledger/apply_entry.hpp"
#include "core/ledger/reject_reason.hpp"
#include "core/util/hex.hpp"
#include "unit/support/entries.hpp"
#include "unit/support/mem_journal_io.hpp"

namespace harlune {
namespace {

using namespace harlune::test;

constexpr std::string_view kDia = "minecraft:nether_star";

// The journal text of `entries`, chained from zero with "h" in every meta.
std::string journal_text(const std::vector<Entry>& entries) {
    std::string out;
    Hash32 head{};
    for (const Entry& e : entries) {
        head = *chain_step(head, e);
        append_journal_line(out, e, JsonValue(JsonValue::Object{{"h", JsonValue(hex_lower(head))}}));
    }
    return out;
}

MemJournalIo io_with(std::string text) {
    MemJournalIo io;
    io.exists_ = true;
    io.file = std::move(text);
    io.max_read = 7;
    return io;
}

TEST(JournalReplay, AppliesEveryEntryLikeApplyEntryOverTheOpenedList) {
    const std::vector<Entry> entries = {deposit_record(1, 5, kDia, 3000),
                                        transfer_record(2, 5, 6, kDia, 1000), attest_record(3)};
    MemJournalIo io = io_with(journal_text(entries));
    Ledger ledger;
    auto r = journal_open_replay("j", ledger, nullptr, io);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->entries, 3u);
    EXPECT_FALSE(r->failure);
    EXPECT_EQ(r->journal.seq, 3u);

    Ledger expected;
    for (const Entry& e : entries) ASSERT_EQ(apply_entry(expected, e), kApplied);
    EXPECT_EQ(ledger.seq, expected.seq);
    EXPECT_TRUE(ledger.balances == expected.balances);
    EXPECT_EQ(ledger.facts_root, expected.facts_root);
}

TEST(JournalReplay, FirstRefusalIsReportedAndLaterEntriesAreNotApplied) {
    // The third line skips seq 3: the journal opens, the replay stops there.
    MemJournalIo io =
        io_with(journal_text({deposit_record(1, 5, kDia, 3000), deposit_record(2, 5, kDia, 1000),
                              deposit_record(4, 5, kDia, 1000), deposit_record(5, 5, kDia, 1000)}));
    Ledger ledger;
    auto r = journal_open_replay("j", ledger, nullptr, io);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    ASSERT_TRUE(r->failure);
    EXPECT_EQ(r->failure->seq, 4u);
    EXPECT_EQ(r->failure->reason, code(RejectReason::Seq));
    EXPECT_EQ(r->entries, 4u);
    EXPECT_EQ(ledger.seq, 2u);
}

TEST(JournalReplay, OpenErrorWinsOverAnEarlierRefusal) {
    std::string text = journal_text({deposit_record(2, 5, kDia, 3000)}) + "{\"kind\":1}\n";
    MemJournalIo io = io_with(text);
    Ledger ledger;
    auto r = journal_open_replay("j", ledger, nullptr, io);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "missing field `seq` at line 1 column 10");
}

}  // namespace
}  // namespace harlune
