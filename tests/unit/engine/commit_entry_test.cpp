// The one commit path of the request handler and the mirror: check, apply, append, remember.

#include "core/engine/commit_entry.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "core/journal/apply_entry.hpp"
#include "core/journal/journal.hpp"
#include "core/ledger/reject_reason.hpp"
#include "core/records/assets.hpp"
#include "unit/support/entries.hpp"
#include "unit/support/fake_journal_io.hpp"

namespace harlune {
namespace {

// The journal writes to an in-memory file whose state the fixture keeps, so a test can read the
// bytes and count the syncs.
class CommitEntryTest : public ::testing::Test {
  protected:
    CommitEntryTest() { engine.journal.file = std::make_unique<test::MemAppendFile>(file); }

    std::shared_ptr<test::MemFileState> file = std::make_shared<test::MemFileState>();
    EngineState engine;
};

TEST_F(CommitEntryTest, AnAppliedEntryIsJournaledWithItsHeadAndRemembered) {
    // A deposit record with seq 1, committed at timestamp 77, comes back as a RecentEntry carrying
    // both.
    auto committed = commit_entry(engine, test::deposit_record(1, 5, kDiaAsset, 2000), 77);
    ASSERT_TRUE(std::holds_alternative<RecentEntry>(committed));
    EXPECT_EQ(std::get<RecentEntry>(committed).seq, 1u);
    EXPECT_EQ(std::get<RecentEntry>(committed).ts, 77u);
    EXPECT_EQ(engine.ledger.seq, 1u);
    EXPECT_EQ(engine.journal.seq, 1u);
    // The journaled record carries a head under meta.h, and the write is synced once.
    EXPECT_NE(file->bytes.find("\"meta\":{\"h\":\""), std::string::npos) << file->bytes;
    EXPECT_EQ(file->syncs, 1);
    ASSERT_EQ(engine.recent_entries.size(), 1u);
    EXPECT_FALSE(engine.halted);
}

// One way for a commit to fail: stage_fault breaks the engine or the file before the call, and the
// expected stage, text and halt say how it must end.
struct RefusalCase {
    const char* name;
    std::function<void(EngineState&, test::MemFileState&)> stage_fault;
    Entry entry;
    CommitRefusal::Stage stage;
    std::string text;  // for Journal and Write
    bool halts;        // a failed write whose cut failed too
};

// Replaces meta with an object holding only h; 64 'a' characters is not the head the journal
// expects, as the mismatch case shows.
Entry with_head(Entry e, std::string h) {
    JsonValue meta = JsonValue::object();
    meta.set("h", std::move(h));
    e.meta = std::move(meta);
    return e;
}

TEST_F(CommitEntryTest, RefusalsSayWhereTheyStoppedAndLeaveNothingHalfDone) {
    const std::string wrong_head(64, 'a');
    // The seq-3 case fails at the ledger although its head is also wrong, so the ledger check
    // comes first; 1500 milli is not a whole diamond and the ledger rejects it.
    const RefusalCase cases[] = {
        {"poisoned writer", [](EngineState& e, test::MemFileState&) { e.journal.poisoned = true; },
         test::deposit_record(1, 5, kDiaAsset, 1000), CommitRefusal::Stage::Journal,
         "journal writer halted after an earlier write failure", false},
        {"head that differs", [](EngineState&, test::MemFileState&) {},
         with_head(test::deposit_record(1, 5, kDiaAsset, 1000), wrong_head), CommitRefusal::Stage::Journal,
         "journal head mismatch at seq 1", false},
        {"seq gap with a head that differs is the ledger's", [](EngineState&, test::MemFileState&) {},
         with_head(test::deposit_record(3, 5, kDiaAsset, 1000), wrong_head), CommitRefusal::Stage::Ledger, "",
         false},
        {"part of an item", [](EngineState&, test::MemFileState&) {},
         test::deposit_record(1, 5, kDiaAsset, 1500), CommitRefusal::Stage::Ledger, "", false},
        {"failed write, cut back",
         [](EngineState&, test::MemFileState& f) {
             // Seven bytes reach the file before the write fails, and they must be cut away.
             f.fail_write = true;
             f.partial_bytes = 7;
         },
         test::deposit_record(1, 5, kDiaAsset, 1000), CommitRefusal::Stage::Write,
         "No space left on device (os error 28)", false},
        {"failed sync, cut back", [](EngineState&, test::MemFileState& f) { f.fail_sync = true; },
         test::deposit_record(1, 5, kDiaAsset, 1000), CommitRefusal::Stage::Write,
         "Input/output error (os error 5)", false},
        {"failed sync and cut",
         [](EngineState&, test::MemFileState& f) {
             f.fail_sync = true;
             // The cut after the failed sync fails too, which is the one case that halts the
             // engine.
             f.fail_truncate = true;
         },
         test::deposit_record(1, 5, kDiaAsset, 1000), CommitRefusal::Stage::Write,
         "Input/output error (os error 5)", true},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = std::make_shared<test::MemFileState>();
        EngineState e;
        e.journal.file = std::make_unique<test::MemAppendFile>(state);
        c.stage_fault(e, *state);
        // Applying the entry to a copy gives the ledger's own verdict, which a Ledger-stage
        // refusal must carry.
        Ledger probe = e.ledger;
        const std::uint8_t verdict = apply_entry(probe, c.entry);

        auto committed = commit_entry(e, c.entry, 1);
        ASSERT_TRUE(std::holds_alternative<CommitRefusal>(committed));
        const CommitRefusal& refused = std::get<CommitRefusal>(committed);
        EXPECT_EQ(refused.stage, c.stage);
        if (c.stage == CommitRefusal::Stage::Ledger) {
            EXPECT_NE(verdict, kApplied);
            EXPECT_EQ(refused.reject, verdict);
        } else {
            EXPECT_EQ(refused.text, c.text);
        }
        EXPECT_EQ(e.ledger.seq, 0u);  // taken back, also after a failed write
        EXPECT_EQ(e.journal.seq, 0u);
        EXPECT_TRUE(e.recent_entries.empty());
        EXPECT_EQ(e.halted, c.halts);
        // A failed write is cut back; only when the cut fails too is the writer poisoned.
        EXPECT_EQ(e.journal.poisoned, c.halts || std::string(c.name) == "poisoned writer");
        // The file is required to be empty only when the engine did not halt.
        if (!c.halts) {
            EXPECT_TRUE(state->bytes.empty());
        }
    }
}

}  // namespace
}  // namespace harlune
