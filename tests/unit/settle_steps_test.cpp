/*
 * Tests the settle scheduler's steps on a SettleState. settle_reason picks why to run,
 * settle_claim marks a run as started or refuses it, and settle_record stores a finished run's
 * outcome and back-off. settle_history_record builds the history record, settle_reschedule moves
 * the daily time, and the text helpers build the log lines. The tests call claim before record, in
 * the order a run would use them.
 */
#include "core/settle/settle_steps.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace harlune;

namespace {

// One settle_reason row: the view, the current second, the pending count and the expected reason
// or none; the bound is 2000 in every row.
struct ReasonCase {
    const char* name;
    SettleView view;
    std::uint64_t now;
    std::uint64_t pending;
    std::optional<std::string> want;
};

// A successful outcome whose result carries every field, so the record tests can see which fields
// are kept or replaced.
ProverOutcome success(std::uint64_t settled, std::uint64_t ms) {
    ProverOutcome o;
    o.ok = true;
    ProverResult r;
    r.ok = true;
    r.settled_seq = settled;
    r.tx = "0xt";
    r.root = "root";
    r.entries = 12;
    o.result = r;
    o.ms = ms;
    return o;
}

// A failed outcome with no parsed result and 30 ms elapsed.
ProverOutcome failure_without_result(std::string error) {
    ProverOutcome o;
    o.error = std::move(error);
    o.ms = 30;
    return o;
}

}  // namespace

TEST(SettleReason, FirstMatchWins) {
    const std::uint64_t t = 1000;
    // The rows run in priority order. A request beats back-off. While retry_after is after now,
    // neither the daily time nor 5000 pending starts a run, and retry_after equal to now ends the
    // back-off. A reached daily time beats pending, and 2000 pending meets the bound while 1999
    // does not.
    const ReasonCase cases[] = {
        {"request during back-off", {false, "large redeem", std::nullopt, t + 1}, t, 0, "large redeem"},
        {"back-off holds the daily time", {false, std::nullopt, t - 5, t + 1}, t, 5000, std::nullopt},
        {"back-off ends at its second", {false, std::nullopt, t - 5, t}, t, 0, "daily"},
        {"daily time reached", {false, std::nullopt, t, 0}, t, 0, "daily"},
        {"daily time ahead", {false, std::nullopt, t + 1, 0}, t, 1999, std::nullopt},
        {"daily beats pending", {false, std::nullopt, t, 0}, t, 5000, "daily"},
        {"pending reaches the bound",
         {false, std::nullopt, std::nullopt, 0},
         t,
         2000,
         "2000 entries pending"},
        {"pending below the bound", {false, std::nullopt, std::nullopt, 0}, t, 1999, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(settle_reason(c.view, c.now, c.pending, 2000), c.want) << c.name;
    }
}

TEST(SettleClaim, NothingPendingUsesUpTheRequestWithoutRunning) {
    SettleState s;
    s.status.requested = "large redeem";
    // With the ledger at the settled point there is nothing to settle, so the request is cleared
    // while running and last_started stay unset.
    EXPECT_EQ(settle_claim(s, 100, 100, "large redeem", 50), ClaimResult::NothingPending);
    EXPECT_FALSE(s.status.requested);
    EXPECT_FALSE(s.status.running);
    EXPECT_FALSE(s.status.last_started);
}

TEST(SettleClaim, ClaimSetsRunningStartAndReasonAndClearsRequest) {
    SettleState s;
    s.status.requested = "large redeem";
    s.status.last_ok = false;  // the previous run's values stay visible until the record
    // Claiming records the start second and the reason, while last_ok from the earlier run stays
    // until settle_record.
    EXPECT_EQ(settle_claim(s, 2100, 100, "daily", 77), ClaimResult::Claimed);
    EXPECT_TRUE(s.status.running);
    EXPECT_EQ(s.status.last_started, 77u);
    EXPECT_EQ(s.status.last_reason, "daily");
    EXPECT_FALSE(s.status.requested);
    EXPECT_EQ(s.status.last_ok, false);
    s.status.requested = "again";
    // A claim during a run returns AlreadyRunning and leaves the pending request and the start
    // time for a later claim.
    EXPECT_EQ(settle_claim(s, 2200, 100, "x", 78), ClaimResult::AlreadyRunning);
    EXPECT_EQ(s.status.requested, "again");
    EXPECT_EQ(s.status.last_started, 77u);
}

TEST(SettleRecord, SuccessClearsBackOffAndKeepsResultFields) {
    SettleState s;
    s.status.running = true;
    s.retry_after = 5000;
    // Success stops the run, stores the result's tx, root and entries and the outcome's ms, and
    // sets retry_after to 0 to end any back-off.
    settle_record(s, success(2100, 1234), 4000);
    EXPECT_FALSE(s.status.running);
    EXPECT_EQ(s.status.last_finished, 4000u);
    EXPECT_EQ(s.status.last_ok, true);
    EXPECT_FALSE(s.status.last_error);
    EXPECT_EQ(s.status.last_tx, "0xt");
    EXPECT_EQ(s.status.last_root, "root");
    EXPECT_EQ(s.status.last_entries, 12u);
    EXPECT_EQ(s.status.last_ms, 1234u);
    EXPECT_EQ(s.retry_after, 0u);
}

TEST(SettleRecord, FailureWithoutResultKeepsEarlierResultFieldsAndBacksOff) {
    SettleState s;
    settle_record(s, success(10, 1), 100);
    s.status.running = true;
    settle_record(s, failure_without_result("prover timed out after 5s"), 200);
    EXPECT_EQ(s.status.last_ok, false);
    EXPECT_EQ(s.status.last_error, "prover timed out after 5s");
    EXPECT_EQ(s.status.last_tx, "0xt");
    EXPECT_EQ(s.status.last_entries, 12u);
    EXPECT_EQ(s.status.last_ms, 30u);
    // A failure sets retry_after to 900 seconds past the finish, 200 + 900 = 1100. tx and entries
    // stay from the earlier success, while last_ms takes the failed run's 30.
    EXPECT_EQ(s.retry_after, 1100u);
    // A clock before 1970 reads 0: the back-off still lasts until 900.
    settle_record(s, failure_without_result("x"), 0);
    EXPECT_EQ(s.retry_after, 900u);
}

TEST(SettleRecord, ResultWithAbsentFieldsReplacesEarlierValues) {
    SettleState s;
    settle_record(s, success(10, 1), 100);
    ProverOutcome bare;
    bare.result = ProverResult{};
    bare.error = "rejected";
    // A present result replaces tx, root and entries even when its fields are empty, unlike a
    // missing result.
    settle_record(s, bare, 200);
    EXPECT_FALSE(s.status.last_tx);
    EXPECT_FALSE(s.status.last_root);
    EXPECT_FALSE(s.status.last_entries);
}

TEST(SettleHistoryRecord, RunWithoutResultHasNoResultFields) {
    // The arguments are the outcome, reason, through and timestamp; without a result, entries,
    // root, settled_seq and tx stay unset.
    auto r = settle_history_record(failure_without_result("boom"), "daily", 2100, 9);
    EXPECT_FALSE(r.entries);
    EXPECT_FALSE(r.root);
    EXPECT_FALSE(r.settled_seq);
    EXPECT_FALSE(r.tx);
    EXPECT_EQ(r.error, "boom");
    EXPECT_EQ(r.through, 2100u);
    EXPECT_EQ(r.ts, 9u);
    auto ok = settle_history_record(success(2100, 5), "large redeem", 2100, 10);
    EXPECT_EQ(ok.settled_seq, 2100u);
    EXPECT_EQ(ok.entries, 12u);
    EXPECT_FALSE(ok.error);
    EXPECT_TRUE(ok.ok);
}

TEST(SettleReschedule, OnlyAPassedDailyTimeMovesOn) {
    constexpr std::uint64_t kMidnight = 1'700'006'400;
    SettleState s;
    s.status.next_scheduled = kMidnight + 4 * 3600;
    // The arguments are the tick's start, now and the daily text; next_scheduled moves only when
    // the tick began at or after it.
    settle_reschedule(s, kMidnight + 4 * 3600 - 1, kMidnight + 4 * 3600 + 10, "04:00");
    EXPECT_EQ(s.status.next_scheduled, kMidnight + 4 * 3600);  // the tick began before it
    settle_reschedule(s, kMidnight + 4 * 3600, kMidnight + 4 * 3600 + 10, "04:00");
    EXPECT_EQ(s.status.next_scheduled, kMidnight + 86400 + 4 * 3600);
    s.status.next_scheduled.reset();
    // With no next_scheduled, nothing gets set.
    settle_reschedule(s, kMidnight + 90000, kMidnight + 90000, "04:00");
    EXPECT_FALSE(s.status.next_scheduled);
}

TEST(SettleLogText, StartDoneAndFailed) {
    // The range starts one past the settled sequence, so 100 gives 101..=2100.
    EXPECT_EQ(settle_starting_text("2000 entries pending", 100, 2100),
              "settle: starting (2000 entries pending), entries 101..=2100");
    EXPECT_EQ(settle_starting_text("daily", 0, 5), "settle: starting (daily), entries 1..=5");
    // The done text uses the result's settled_seq and the outcome's ms, and a default outcome
    // fails with an empty error.
    EXPECT_EQ(settle_outcome_text(success(2100, 812)), "settle: done through #2100 in 812 ms");
    EXPECT_EQ(settle_outcome_text(failure_without_result("prover timed out after 5s")),
              "settle FAILED: prover timed out after 5s");
    EXPECT_EQ(settle_outcome_text(ProverOutcome{}), "settle FAILED: ");
}
