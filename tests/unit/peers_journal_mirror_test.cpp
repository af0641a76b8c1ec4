// What a mirror pass tells its operator, and what it leaves alone: its own disk's failures named as its
// own, a halted mirror that stops pulling, and a journal that differs from its primary's or runs ahead of
// it, told where.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "unit/peers_journal_fixture.hpp"

using namespace harlune;
using namespace harlune::mirror_test;

namespace {

// The mirror's journal file: the first `room` writes go in, later ones fail as a full disk does; a cut
// back fails too when `cut_fails`.
class FullDisk final : public AppendFile {
  public:
    FullDisk(int room, bool cut_fails) : room_(room), cut_fails_(cut_fails) {}
    Result<void> write_all(std::string_view bytes) override {
        if (room_-- <= 0) return Error("No space left on device (os error 28)");
        end_ += bytes.size();
        return Result<void>();
    }
    Result<void> sync() override { return Result<void>(); }
    std::optional<std::uint64_t> end() const override { return end_; }
    Result<void> truncate(std::uint64_t length) override {
        if (cut_fails_) return Error("Input/output error (os error 5)");
        end_ = length;
        return Result<void>();
    }

  private:
    int room_;
    bool cut_fails_;
    std::uint64_t end_ = 0;
};

class MirrorPassTest : public JournalPullTest {
  protected:
    // A primary whose journal holds `count` deposits as a peer's lines without meta (the mirror computes
    // the heads), served to the mirror; its served connections are counted.
    AppHandle serve_lines(int count) {
        AppHandle state = make_state("primary.jsonl", 0, {mirror_ep->id().to_text()}, Role::Primary);
        {
            std::ofstream out(dir / "primary.jsonl", std::ios::app | std::ios::binary);
            for (int i = 1; i <= count; ++i) out << line_of(test::deposit_record(i, 5, kDia, 1000)) << "\n";
        }
        p2p::Router router(*server_ep);
        auto handler = [this, serve = journal_proto(state)](p2p::Connection conn) {
            ++pulls;
            return serve(std::move(conn));
        };
        EXPECT_TRUE(router.accept(std::string(kJournalAlpn), handler).has_value());
        router.spawn();
        return state;
    }

    // A node whose journal holds the deposits of `amounts` (items each, to player 5) with their heads.
    AppHandle journal_of(const std::string& name, const std::vector<int>& amounts, Role role,
                         std::vector<std::string> allowlist) {
        AppHandle state = make_state(name, 0, std::move(allowlist), role);
        auto engine = state->engine.try_write();
        std::uint64_t seq = 0;
        for (int items : amounts) add_entry(**engine, test::deposit_record(++seq, 5, kDia, 1000 * items));
        return state;
    }

    void set_journal_file(const AppHandle& state, std::unique_ptr<AppendFile> file) {
        auto engine = state->engine.try_write();
        (*engine)->journal.file = std::move(file);
    }

    std::atomic<int> pulls{0};
};

std::vector<int> ones(int n) {
    return std::vector<int>(static_cast<std::size_t>(n), 1);
}

}  // namespace

// Chunks journaled before a write failed are counted; the failure is the mirror's own, with its path.
TEST_F(MirrorPassTest, AWriteThatFailsIsTheMirrorsOwnAndTheEntriesBeforeItAreCounted) {
    serve_lines(static_cast<int>(kMirrorBatchEntries) + 52);
    const std::string peer = server_ep->id().to_text();
    AppHandle mirror = make_state("mirror.jsonl", 0, {peer}, Role::Mirror);
    set_journal_file(mirror, std::make_unique<FullDisk>(1, false));

    run(mirror_sync_pass(mirror, *mirror_ep));
    const std::string path = (dir / "mirror.jsonl").string();
    EXPECT_EQ(logs(mirror),
              (std::vector<std::string>{"info mirror: verified and applied " +
                                            std::to_string(kMirrorBatchEntries) + " entries from " + peer,
                                        "error mirror could not journal seq " +
                                            std::to_string(kMirrorBatchEntries + 1) + " to " +
                                            std::to_string(kMirrorBatchEntries + 52) + " in " + path +
                                            ": No space left on device (os error 28)"}));
    auto engine = mirror->engine.try_read();
    EXPECT_EQ((*engine)->ledger.seq, kMirrorBatchEntries);
    EXPECT_FALSE((*engine)->halted);
}

// A failed cut halts the writer: the pass says so once, and no later pass pulls.
TEST_F(MirrorPassTest, AHaltedMirrorSaysItMustBeRestartedOnceAndPullsNothing) {
    serve_lines(3);
    const std::string peer = server_ep->id().to_text();
    AppHandle mirror = make_state("mirror.jsonl", 0, {peer}, Role::Mirror);
    set_journal_file(mirror, std::make_unique<FullDisk>(0, true));
    const std::string halted =
        "error mirror halted after a journal write failure: it pulls nothing more until it is restarted";

    MirrorMemory memory;
    run(mirror_sync_pass(mirror, *mirror_ep, MirrorSyncLimits{}, memory));
    const std::string path = (dir / "mirror.jsonl").string();
    EXPECT_EQ(logs(mirror), (std::vector<std::string>{"error mirror could not journal seq 1 to 3 in " + path +
                                                          ": No space left on device (os error 28)",
                                                      halted}));
    EXPECT_EQ(pulls.load(), 1);
    for (int pass = 0; pass < 2; ++pass)
        run(mirror_sync_pass(mirror, *mirror_ep, MirrorSyncLimits{}, memory));
    EXPECT_EQ(logs(mirror).size(), 2u);
    EXPECT_EQ(pulls.load(), 1);

    // A mirror found halted at its first pass (after an earlier write failed) says it once too.
    AppHandle found = make_state("found.jsonl", 0, {peer}, Role::Mirror);
    (*found->engine.try_write())->halted = true;
    MirrorMemory fresh;
    for (int pass = 0; pass < 2; ++pass) run(mirror_sync_pass(found, *mirror_ep, MirrorSyncLimits{}, fresh));
    EXPECT_EQ(logs(found), std::vector<std::string>{halted});
    EXPECT_EQ(pulls.load(), 1);
}

TEST_F(MirrorPassTest, ADivergedMirrorNamesTheFirstSeqThatDiffersWhenFoundAndThenOncePerPeriod) {
    const std::string mirror_id = mirror_ep->id().to_text();
    const std::string peer = server_ep->id().to_text();
    std::vector<int> primary_amounts = ones(30);
    AppHandle primary = journal_of("primary.jsonl", primary_amounts, Role::Primary, {mirror_id});
    p2p::Router router(*server_ep);
    ASSERT_TRUE(router.accept(std::string(kJournalAlpn), journal_proto(primary)).has_value());
    router.spawn();

    struct Case {
        int differs_from;  // the mirror's journal holds another entry there and after
        int mirror_seq;
    };
    for (const Case c : {Case{20, 25}, Case{1, 12}, Case{25, 25}}) {
        std::vector<int> amounts = ones(c.mirror_seq);
        for (int i = c.differs_from; i <= c.mirror_seq; ++i) amounts[static_cast<std::size_t>(i - 1)] = 2;
        AppHandle mirror =
            journal_of("mirror-" + std::to_string(c.differs_from) + ".jsonl", amounts, Role::Mirror, {peer});
        const std::string told = "error mirror journal differs from " + peer + "'s from seq " +
                                 std::to_string(c.differs_from) + " on (this mirror is at seq " +
                                 std::to_string(c.mirror_seq) + ")";
        MirrorSyncLimits limits;
        MirrorMemory memory(limits.notice_repeat);
        run(mirror_sync_pass(mirror, *mirror_ep, limits, memory));
        run(mirror_sync_pass(mirror, *mirror_ep, limits, memory));  // within the period: not again
        EXPECT_EQ(logs(mirror), std::vector<std::string>{told}) << c.differs_from;

        MirrorMemory hasty(std::chrono::milliseconds(0));  // a period that has always passed
        run(mirror_sync_pass(mirror, *mirror_ep, limits, hasty));
        run(mirror_sync_pass(mirror, *mirror_ep, limits, hasty));
        EXPECT_EQ(logs(mirror), (std::vector<std::string>{told, told, told})) << c.differs_from;
        auto engine = mirror->engine.try_read();
        EXPECT_EQ((*engine)->ledger.seq, static_cast<std::uint64_t>(c.mirror_seq));
    }
}

TEST_F(MirrorPassTest, AMirrorAheadOfItsPrimaryWarnsNamingBothSeqs) {
    const std::string mirror_id = mirror_ep->id().to_text();
    const std::string peer = server_ep->id().to_text();
    AppHandle primary = journal_of("primary.jsonl", ones(40), Role::Primary, {mirror_id});
    p2p::Router router(*server_ep);
    ASSERT_TRUE(router.accept(std::string(kJournalAlpn), journal_proto(primary)).has_value());
    router.spawn();

    AppHandle ahead = journal_of("ahead.jsonl", ones(45), Role::Mirror, {peer});
    MirrorMemory memory;
    run(mirror_sync_pass(ahead, *mirror_ep, MirrorSyncLimits{}, memory));
    run(mirror_sync_pass(ahead, *mirror_ep, MirrorSyncLimits{}, memory));
    EXPECT_EQ(logs(ahead), std::vector<std::string>{"warn mirror journal is ahead of its primary " + peer +
                                                    ": mirror at seq 45, primary at seq 40"});

    // Ahead and different before the primary's end: the difference is what is told.
    std::vector<int> amounts = ones(45);
    amounts[32] = 3;
    AppHandle both = journal_of("both.jsonl", amounts, Role::Mirror, {peer});
    run(mirror_sync_pass(both, *mirror_ep));
    EXPECT_EQ(logs(both), std::vector<std::string>{"error mirror journal differs from " + peer +
                                                   "'s from seq 33 on (this mirror is at seq 45)"});

    // Level with the primary: nothing to tell.
    AppHandle level = journal_of("level.jsonl", ones(40), Role::Mirror, {peer});
    run(mirror_sync_pass(level, *mirror_ep));
    EXPECT_TRUE(logs(level).empty());
}

// A reply is applied in parts while it arrives; a request's unit that a part's end cuts goes whole into
// the next part, one that a reply's end cuts waits for the next pull.
TEST_F(MirrorPassTest, UnitsCutByAPartsOrAReplysEndGoInWhole) {
    std::vector<std::uint64_t> sizes;
    for (int i = 0; i < 12; ++i) sizes.push_back(1 + static_cast<std::uint64_t>(i % 3));
    const std::vector<std::string> want = primary_units(dir, sizes);
    AppHandle primary = make_state("primary.jsonl", 0, {mirror_ep->id().to_text()}, Role::Primary);
    p2p::Router router(*server_ep);
    ASSERT_TRUE(router.accept(std::string(kJournalAlpn), journal_proto(primary)).has_value());
    router.spawn();
    const std::string peer = server_ep->id().to_text();

    struct Case {
        std::size_t part_bytes;
        std::size_t read_piece;
        std::size_t reply_max;
    };
    int n = 0;
    for (const Case c :
         {Case{1, 97, kJournalReplyMax}, Case{300, 41, kJournalReplyMax}, Case{500, 64, 1500}}) {
        MirrorSyncLimits limits;
        limits.part_bytes = c.part_bytes;
        limits.read_piece = c.read_piece;
        limits.reply_max = c.reply_max;
        AppHandle mirror = make_state("mirror-" + std::to_string(++n) + ".jsonl", 0, {peer}, Role::Mirror);
        run(mirror_sync_pass(mirror, *mirror_ep, limits));
        EXPECT_EQ(stored_lines(mirror, 0), want) << c.part_bytes << " " << c.reply_max;
        for (const auto& line : logs(mirror))
            EXPECT_EQ(line.rfind("info mirror: verified and applied ", 0), 0u) << line;
    }
}

// A primary that refuses a pull for being busy says why, and the mirror's log carries it.
TEST_F(MirrorPassTest, ABusyPrimarysReasonReachesTheMirrorsLog) {
    JournalServeLimits limits;
    limits.pulls = PullLimits{0, 16};  // every pull is one too many
    serve_with(limits, 2, {mirror_ep->id().to_text()}, false);
    AppHandle mirror = make_state("mirror.jsonl", 0, {server_ep->id().to_text()}, Role::Mirror);
    run(mirror_sync_pass(mirror, *mirror_ep));
    EXPECT_EQ(logs(mirror),
              std::vector<std::string>{"warn mirror sync failed: connection closed by peer with code 0: "
                                       "busy: 0 pulls of this peer in progress"});
}
