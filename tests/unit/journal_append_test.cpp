/*
 * Tests journal_append against an in-memory append file. An append refuses an entry that does not
 * convert, then computes the new head with chain_step from the current head. It writes one JSON
 * line whose meta carries "h" as the head in lowercase hex, and syncs. Only after that succeeds do
 * seq and head advance. A stored "h" that disagrees is refused before writing. A write or sync
 * failure poisons the journal, so every later append is refused.
 */
#include <gtest/gtest.h>

#include "core/journal/chain_step.hpp"
#include "core/journal/journal.hpp"
#include "core/util/hex.hpp"
#include "unit/support/entries.hpp"
#include "unit/support/fake_journal_io.hpp"

namespace harlune {
namespace {

using namespace harlune::test;

class JournalAppendTest : public ::testing::Test {
  protected:
    // The fixture keeps a shared handle to the fake file's state, so tests can inspect the bytes
    // and sync count that the journal writes.
    JournalAppendTest() {
        journal.path = "journal.jsonl";
        journal.file = std::make_unique<MemAppendFile>(file);
    }
    std::shared_ptr<MemFileState> file = std::make_shared<MemFileState>();
    Journal journal;
};

TEST_F(JournalAppendTest, WritesOneSyncedLineWithTheNewHeadInMeta) {
    Entry e = deposit_record(1, 5, "minecraft:nether_star", 1000);
    e.meta = JsonValue::Object{{"ts", JsonValue(std::uint64_t{1700000000})}};
    ASSERT_TRUE(journal_append(journal, e).has_value());
    // The first entry chains from the all-zero head.
    const Hash32 head = *chain_step(Hash32{}, e);
    EXPECT_EQ(journal.seq, 1u);
    EXPECT_EQ(journal.head, head);
    EXPECT_EQ(file->syncs, 1);
    // The existing ts key stays in meta, next to the added "h".
    EXPECT_EQ(
        file->bytes,
        "{\"kind\":1,\"seq\":1,\"deltas\":[{\"cls\":1,\"owner\":\"5\",\"asset\":\"minecraft:nether_star\","
        "\"amt\":\"1000\"}],\"meta\":{\"h\":\"" +
            hex_lower(head) + "\",\"ts\":1700000000}}\n");
}

TEST_F(JournalAppendTest, MetaThatIsNotAnObjectBecomesHeadAlone) {
    // Null, a string and an array are each replaced by an object holding only the head.
    for (JsonValue meta : {JsonValue(), JsonValue("note"), JsonValue(JsonValue::array())}) {
        file->bytes.clear();
        // The seq is taken from journal.seq because each pass of the loop appends and advances it.
        Entry e = deposit_record(journal.seq + 1, 5, "minecraft:nether_star", 1000);
        e.meta = meta;
        ASSERT_TRUE(journal_append(journal, e).has_value());
        EXPECT_NE(file->bytes.find(",\"meta\":{\"h\":\"" + hex_lower(journal.head) + "\"}}\n"),
                  std::string::npos)
            << file->bytes;
    }
}

TEST_F(JournalAppendTest, CorrectStoredHeadIsWrittenOnceAndWrongOneRefused) {
    Entry e = deposit_record(1, 5, "minecraft:nether_star", 1000);
    const std::string h = hex_lower(*chain_step(Hash32{}, e));

    Entry wrong = e;
    // This "h" does not match the computed head, so the append is refused before any byte reaches
    // the file. For that reason the journal is not poisoned.
    wrong.meta = JsonValue::Object{{"h", JsonValue(std::string(64, '0'))}};
    auto r = journal_append(journal, wrong);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "journal head mismatch at seq 1");
    EXPECT_TRUE(file->bytes.empty());
    EXPECT_FALSE(journal.poisoned);

    Entry right = e;
    right.meta = JsonValue::Object{{"h", JsonValue(h)}};
    ASSERT_TRUE(journal_append(journal, right).has_value());
    // find and rfind agree only when "h" occurs once, so a correct stored head is not duplicated.
    EXPECT_EQ(file->bytes.find("\"h\""), file->bytes.rfind("\"h\""));
}

TEST_F(JournalAppendTest, UnconvertibleEntryIsRefusedBeforeWriting) {
    Entry e = attest_record(1);
    // An attest entry with aux does not convert, so no write is attempted.
    e.aux = Aux{};
    auto r = journal_append(journal, e);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "journal entry 1 does not convert: Shape");
    EXPECT_TRUE(file->bytes.empty());
}

TEST_F(JournalAppendTest, FailedWriteOrSyncLeavesJournalUnchangedAndPoisonsIt) {
    struct Case {
        const char* name;
        bool fail_write;
        bool fail_sync;
        const char* error;
    };
    // The messages carry the OS error text and errno number of the fake's injected failure.
    for (Case c : {Case{"write", true, false, "No space left on device (os error 28)"},
                   Case{"sync", false, true, "Input/output error (os error 5)"}}) {
        SCOPED_TRACE(c.name);
        auto state = std::make_shared<MemFileState>();
        Journal j;
        j.file = std::make_unique<MemAppendFile>(state);
        ASSERT_TRUE(journal_append(j, deposit_record(1, 5, "minecraft:nether_star", 1000)).has_value());
        const Hash32 head = j.head;

        state->fail_write = c.fail_write;
        state->partial_bytes = 10;
        state->fail_sync = c.fail_sync;
        auto r = journal_append(j, deposit_record(2, 5, "minecraft:nether_star", 1000));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message, c.error);
        EXPECT_EQ(j.seq, 1u);
        EXPECT_EQ(j.head, head);
        EXPECT_TRUE(j.poisoned);

        // Even once the disk recovers, nothing more may follow the unknown tail.
        state->fail_write = state->fail_sync = false;
        const std::size_t size = state->bytes.size();
        auto again = journal_append(j, deposit_record(2, 5, "minecraft:nether_star", 1000));
        ASSERT_FALSE(again.has_value());
        EXPECT_EQ(again.error().message, "journal writer halted after an earlier write failure");
        // The refused append adds no bytes, even though writes would now succeed.
        EXPECT_EQ(state->bytes.size(), size);
        EXPECT_EQ(j.seq, 1u);
    }
}

}  // namespace
}  // namespace harlune
