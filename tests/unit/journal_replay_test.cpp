/*
 * Checks journal_open_replay, which opens a journal through a JournalIo and applies its entries to
 * a Ledger as it reads them. Each test builds journal text with journal_text and serves it from an
 * in-memory io that hands back only a few bytes per read. The replayed ledger is compared with
 * apply_entry run over the same entries, the visitor with the stored metas, a refusal with where
 * application stops, and an open error with what the call returns.
 */
#include "core/journal/journal_replay.hpp"

#include <gtest/gtest.h>

#include "core/journal/apply_entry.hpp"
#include "core/journal/chain_step.hpp"
#include "core/journal/journal_line.hpp"
#include "core/ledger/reject_reason.hpp"
#include "core/util/hex.hpp"
#include "unit/support/entries.hpp"
#include "unit/support/mem_journal_io.hpp"

namespace harlune {
namespace {

using namespace harlune::test;

constexpr std::string_view kDia = "minecraft:nether_star";

// The journal text of `entries`, chained from zero with "h" added to every meta.
std::string journal_text(const std::vector<Entry>& entries) {
    std::string out;
    Hash32 head{};
    for (const Entry& e : entries) {
        // Each head folds the entry into the previous head, so line k's "h" is the head after the
        // first k entries.
        head = *chain_step(head, e);
        // A missing or non-object meta becomes an empty object so "h" can be set; the entry is
        // untouched because meta is a local copy.
        JsonValue meta = e.meta && e.meta->is_object() ? *e.meta : JsonValue::object();
        meta.set("h", JsonValue(hex_lower(head)));
        append_journal_line(out, e, meta);
    }
    return out;
}

MemJournalIo io_with(std::string text) {
    MemJournalIo io;
    io.exists_ = true;
    io.file = std::move(text);
    // Seven-byte reads split every line across many reads.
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
    // All three lines were read and none refused, so the journal's seq is that of the last line.
    EXPECT_EQ(r->entries, 3u);
    EXPECT_FALSE(r->failure);
    EXPECT_EQ(r->journal.seq, 3u);

    Ledger expected;
    // The reference ledger is built entry by entry, and every entry must apply.
    for (const Entry& e : entries) ASSERT_EQ(apply_entry(expected, e), kApplied);
    EXPECT_EQ(ledger.seq, expected.seq);
    EXPECT_TRUE(ledger.balances == expected.balances);
    EXPECT_EQ(ledger.facts_root, expected.facts_root);
}

TEST(JournalReplay, EveryStoredEntryReachesTheExtraVisitorWithItsMeta) {
    std::vector<Entry> entries = {deposit_record(1, 5, kDia, 3000), deposit_record(2, 5, kDia, 1000),
                                  deposit_record(3, 5, kDia, 1000)};
    entries[0].meta = JsonValue::Object{{"n", JsonValue(4)}, {"src", JsonValue("outbox")}};
    // Entry 2's n is -1, which shows as 0 below through value_or; entry 3 has no meta, so its src
    // shows as "-". Every entry still gets a 64-character "h", the lower-case hex of a 32-byte
    // head.
    entries[1].meta = JsonValue::Object{{"n", JsonValue(-1)}, {"src", JsonValue("web\\outbox")}};
    std::string text = journal_text(entries);
    // Lines 2 (an escape in "src") and 3 (a space) are not in the written form: they are read the
    // general way, and their meta reads the same.
    const std::size_t last = text.rfind("{\"kind\"");
    // rfind gives the start of the last line; the space goes just after its opening brace.
    text.insert(last + 1, " ");
    MemJournalIo io = io_with(text);
    Ledger ledger;
    std::vector<std::string> seen;
    auto r = journal_open_replay(
        "j", ledger,
        [&seen](const StoredEntry& e) {
            seen.push_back(std::to_string(e.validated().seq) + " " +
                           std::to_string(e.meta_u64("n").value_or(0)) + " " +
                           std::string(e.meta_string("src").value_or("-")) + " " +
                           std::to_string(e.meta_string("h").value_or("").size()));
        },
        io);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(seen, (std::vector<std::string>{"1 4 outbox 64", "2 0 web\\outbox 64", "3 0 - 64"}));
    EXPECT_EQ(ledger.seq, 3u);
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
    // The lone entry carries seq 2, which the empty ledger refuses, and the second line lacks seq,
    // so the open itself fails; the result is that error, not the refusal.
    std::string text = journal_text({deposit_record(2, 5, kDia, 3000)}) + "{\"kind\":1}\n";
    MemJournalIo io = io_with(text);
    Ledger ledger;
    auto r = journal_open_replay("j", ledger, nullptr, io);
    ASSERT_FALSE(r.has_value());
    // The message names the journal path and line, then the parser's position inside that line.
    EXPECT_EQ(r.error().message, "journal j line 2: missing field `seq` at line 1 column 10");
}

}  // namespace
}  // namespace harlune
