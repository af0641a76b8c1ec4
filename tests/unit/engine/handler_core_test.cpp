// The request handler's work under the engine lock: each request type with its exact answer, the counters,
// the journal lines it leaves, admission and taint, the halted state and large redeems.

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/carry_out_request.hpp"
#include "core/engine/recent_entries.hpp"
#include "core/engine/request_batch.hpp"
#include "core/engine/result_line.hpp"
#include "core/records/assets.hpp"
#include "core/records/entry.hpp"
#include "unit/support/fake_journal_io.hpp"

namespace harlune {
namespace {

// Fixed clock passed as every request's time, so the journaled meta "ts", each published entry's
// ts and last_entry_ts can be compared with it exactly.
constexpr std::uint64_t kNow = 1'700'000'000;
// Player texts are hexadecimal ids: a11ce is 659918, b0b is 2827.
constexpr u128 kAliceId = 0xa11ce;
constexpr u128 kBobId = 0xb0b;
// A string copy of the K asset code, used to build the BalanceKey and balance_of lookups of the
// fee treasury.
const std::string kK(kKAsset);

// Fixture running requests straight against an EngineState whose journal writes into memory; each
// test sets config_ before its first request, because every run reads it.
class HandlerCore : public ::testing::Test {
  protected:
    HandlerCore() {
        // The append file writes into journal_, which the fixture keeps a share of, so tests read
        // the bytes back and switch on fail_sync or fail_truncate after construction.
        engine_.journal.file = std::make_unique<test::MemAppendFile>(journal_);
        // No provenance path: admission and taint work in memory and save nothing.
        engine_.provenance.caps = {1'000'000'000, 1'000'000'000};
    }

    RequestOutcome run(std::string_view body, std::uint64_t n = 1, std::string_view src = "outbox",
                       std::string_view hash = "h") {
        auto intent = intent_from_json(body);
        EXPECT_TRUE(intent.has_value()) << body;
        // A body that does not parse fails the test and yields a default outcome rather than
        // dereferencing an empty intent.
        if (!intent.has_value()) return {};
        return carry_out_request(engine_, config_, *intent, LineTag{n, src, hash}, kNow);
    }

    // The answer line of `body` as line 1.
    std::string answer(std::string_view body) { return result_line_text(ResultLine{1, run(body).answer}); }

    // ASSERT inside a helper ends only the helper, so the calling test carries on after a failed
    // request; the printed text is the refusal.
    void must_succeed(std::string_view body) {
        RequestOutcome o = run(body);
        ASSERT_TRUE(std::holds_alternative<JsonValue>(o.answer))
            << body << ": " << std::get<std::string>(o.answer);
    }

    // Parses each newline-ended line of the in-memory journal into an Entry, in file order; a line
    // that does not parse fails the test and is left out of the result.
    std::vector<Entry> journaled() const {
        std::vector<Entry> entries;
        std::string_view bytes = journal_->bytes;
        while (!bytes.empty()) {
            std::size_t end = bytes.find('\n');
            auto e = entry_from_json(bytes.substr(0, end));
            EXPECT_TRUE(e.has_value());
            if (e.has_value()) entries.push_back(std::move(e).value());
            bytes.remove_prefix(end + 1);
        }
        return entries;
    }

    std::shared_ptr<test::MemFileState> journal_ = std::make_shared<test::MemFileState>();
    EngineState engine_;
    Config config_;
};

// One step of the scripted run: accepted and rejected are the running totals expected after the
// step, not the change it makes.
struct Step {
    const char* body;
    const char* answer;  // the answer line to line 1
    std::uint64_t accepted;
    std::uint64_t rejected;
};

TEST_F(HandlerCore, EveryRequestTypeGetsItsAnswerAndMovesTheCounters) {
    // 25 basis points with no minimum: a fill's fee is the ceiling of paid milli times 25 over
    // 10000.
    config_.fees = Fees{25, 0};
    // Profile "mc" allows only kind "block", so an "item" attest in mc and any attest in an
    // unknown namespace are refused and counted.
    config_.attest.profiles = {Profile{"mc", {"block"}, {}, 8}};
    const Step steps[] = {
        {R"({"type":"deposit","player":"a11ce","dia":10,"nsc":2})",
         R"({"n":1,"ok":true,"result":{"accepted_dia":10,"accepted_nsc":2,"return_dia":0,"return_nsc":0}})",
         2, 0},
        {R"({"type":"deposit","player":"b0b","dia":5})",
         R"({"n":1,"ok":true,"result":{"accepted_dia":5,"accepted_nsc":0,"return_dia":0,"return_nsc":0}})", 3,
         0},
        {R"({"type":"k_mint","player":"a11ce","units":4000})", R"({"n":1,"ok":true,"result":{}})", 4, 0},
        {R"({"type":"pay","from":"a11ce","to":"b0b","asset":2,"milli":1000})",
         R"({"n":1,"ok":true,"result":{}})", 5, 0},
        {R"({"type":"balance","player":"a11ce"})",
         R"({"n":1,"ok":true,"result":{"dia_milli":6000,"kc_milli":3000,"nsc_milli":2000}})", 5, 0},
        {R"({"type":"orders"})", R"({"n":1,"ok":true,"result":[]})", 5, 0},
        {R"({"type":"offer","player":"a11ce","give":0,"want":2,"price":2000,"milli":3000})",
         R"({"n":1,"ok":true,"result":{}})", 6, 0},
        {R"({"type":"orders"})",
         R"({"n":1,"ok":true,"result":[{"give":0,"id":"1","price":2000,"remaining_milli":3000,"want":2}]})",
         6, 0},
        // Bob holds 1000 milli K: at 2000 per item he affords 500 milli and pays 1000, fee ceil(2.5) = 3.
        {R"({"type":"fill","player":"b0b","order_id":1,"milli":1000})",
         R"({"n":1,"ok":true,"result":{"filled_milli":500,"paid_milli":1000}})", 8, 0},
        {R"({"type":"orders"})",
         R"({"n":1,"ok":true,"result":[{"give":0,"id":"1","price":2000,"remaining_milli":2500,"want":2}]})",
         8, 0},
        {R"({"type":"cancel","player":"b0b","order_id":1})", R"({"error":"not your order","n":1,"ok":false})",
         8, 1},
        {R"({"type":"cancel","player":"a11ce","order_id":1})", R"({"n":1,"ok":true,"result":{}})", 9, 1},
        {R"({"type":"orders"})", R"({"n":1,"ok":true,"result":[]})", 9, 1},
        {R"({"type":"k_burn","player":"a11ce","units":1000})", R"({"n":1,"ok":true,"result":{}})", 10, 1},
        {R"({"type":"redeem","player":"b0b","dia":1})", R"({"n":1,"ok":true,"result":{}})", 11, 1},
        {R"({"type":"attest","ns":"mc","kind":"block","subject":"0,64,0","value":"stone","tick":7})",
         R"({"n":1,"ok":true,"result":{}})", 12, 1},
        {R"({"type":"attest","ns":"mc","kind":"item","subject":"s","value":"v","tick":7})",
         R"({"error":"kind item not allowed in mc","n":1,"ok":false})", 12, 2},
        {R"({"type":"attest","ns":"other","kind":"block","subject":"s","value":"v","tick":7})",
         R"({"error":"namespace other has no attest profile","n":1,"ok":false})", 12, 3},
        {R"({"type":"taint","player":"a11ce","asset":0,"milli":1500,"reason":"dupe"})",
         R"({"n":1,"ok":true,"result":{}})", 12, 3},
        // Not an id: the handler's own text, not counted; the builder's text for a pay, counted.
        {R"({"type":"balance","player":"zz"})", R"({"error":"unknown player","n":1,"ok":false})", 12, 3},
        {R"({"type":"deposit","player":"zz","dia":1})", R"({"error":"unknown player","n":1,"ok":false})", 12,
         3},
        {R"({"type":"taint","player":"zz","asset":0,"milli":1,"reason":"r"})",
         R"({"error":"unknown player","n":1,"ok":false})", 12, 3},
        {R"({"type":"pay","from":"zz","to":"b0b","asset":0,"milli":1})",
         R"({"error":"unknown player id","n":1,"ok":false})", 12, 4},
        {R"({"type":"redeem","player":"a11ce","dia":100})",
         R"j({"error":"balance out of range (overdraft or overflow)","n":1,"ok":false})j", 12, 5},
    };
    // Steps share one engine, so each answer depends on every step before it; the body is printed
    // to name the failing step.
    for (const Step& s : steps) {
        EXPECT_EQ(answer(s.body), s.answer) << s.body;
        EXPECT_EQ(engine_.accepted, s.accepted) << s.body;
        EXPECT_EQ(engine_.rejected, s.rejected) << s.body;
    }
    // The final seq and journal entry count equal the accepted total of 12; queries, refusals and
    // the taint move neither.
    EXPECT_EQ(engine_.ledger.seq, 12u);
    EXPECT_EQ(journaled().size(), 12u);
    EXPECT_EQ(balance_of(engine_.ledger, 4, 1, kK), 3u);  // the fee
    // No deposit followed the taint, so all 1500 milli of it is still held for Alice's asset 0.
    EXPECT_EQ(engine_.provenance.taint.at(ProvKey{kAliceId, 0}), 1500u);
}

TEST_F(HandlerCore, PayJournalsOneTransferWithItsLineInMetaAndPublishesIt) {
    must_succeed(R"({"type":"deposit","player":"a11ce","dia":5})");
    RequestOutcome o =
        run(R"({"type":"pay","from":"a11ce","to":"b0b","asset":0,"milli":2000})", 12, "web outbox");
    EXPECT_EQ(result_line_text(ResultLine{12, o.answer}), R"({"n":12,"ok":true,"result":{}})");
    ASSERT_EQ(o.published.size(), 1u);
    // 659918 is Alice's id in decimal; the transfer is summarised from her side as minus 2000
    // milli of asset 0.
    EXPECT_EQ(o.published[0].summary, "transfer 1:659918 [minecraft:nether_star -2000]");
    EXPECT_STREQ(o.published[0].kind, "transfer");
    // The deposit took seq 1, so the pay is seq 2.
    EXPECT_EQ(o.published[0].seq, 2u);
    EXPECT_EQ(o.published[0].ts, kNow);
    EXPECT_FALSE(o.settle_requested);
    EXPECT_FALSE(o.taint_log);
    EXPECT_EQ(engine_.accepted, 2u);
    EXPECT_EQ(engine_.last_entry_ts, kNow);
    EXPECT_EQ(engine_.recent_entries.size(), 2u);
    EXPECT_EQ(balance_of(engine_.ledger, 1, kBobId, kDiaAsset), 2000u);

    std::vector<Entry> entries = journaled();
    ASSERT_EQ(entries.size(), 2u);
    const JsonValue& meta = *entries[1].meta;
    ASSERT_TRUE(meta.is_object());
    // "hash" holds the line tag's hash as given, while "h" is a separate 64-character string.
    EXPECT_EQ(meta.as_object().size(), 5u);  // h, hash, n, src, ts
    EXPECT_EQ(meta.find("h")->as_string().size(), 64u);
    EXPECT_EQ(*meta.find("hash"), JsonValue("h"));
    EXPECT_EQ(*meta.find("n"), JsonValue(std::uint64_t{12}));
    EXPECT_EQ(*meta.find("src"), JsonValue("web outbox"));
    EXPECT_EQ(*meta.find("ts"), JsonValue(kNow));
    // The tag's fields close the serialized entry line, in key order, with the fixed timestamp
    // last.
    EXPECT_NE(journal_->bytes.find(R"(,"n":12,"src":"web outbox","ts":1700000000}})"), std::string::npos);
}

TEST_F(HandlerCore, DepositIsCreditedOnlyAsFarAsTheDailyCapAllows) {
    // Daily cap of 14000 milli for asset 0: after 10 items (10000 milli) only 4000 milli fit, so
    // the second deposit of 10 accepts 4 and returns 6.
    engine_.provenance.caps = {14000, 64000};
    must_succeed(R"({"type":"deposit","player":"a11ce","dia":10})");
    RequestOutcome o = run(R"({"type":"deposit","player":"a11ce","dia":10})");
    EXPECT_EQ(
        result_line_text(ResultLine{1, o.answer}),
        R"({"n":1,"ok":true,"result":{"accepted_dia":4,"accepted_nsc":0,"return_dia":6,"return_nsc":0}})");
    ASSERT_EQ(o.published.size(), 1u);
    EXPECT_EQ(o.published[0].summary, "deposit 1:659918 [minecraft:nether_star 4000]");

    // Cap used up: only coded assets, so the deposit is refused and counted; nothing is journaled.
    EXPECT_EQ(answer(R"({"type":"deposit","player":"a11ce","dia":3})"),
              R"({"error":"deposit refused (taint or daily cap); return the items","n":1,"ok":false})");
    EXPECT_EQ(engine_.rejected, 1u);
    // seq stays 2 because the refused deposit journaled nothing.
    EXPECT_EQ(engine_.ledger.seq, 2u);

    // With a further item the request goes on and credits only that item.
    o = run(R"({"type":"deposit","player":"a11ce","dia":3,"item":"minecraft:gold_ingot","count":2})");
    // The gold ingots are credited (2 items as 2000 milli) while all 3 dia go back, leaving
    // Alice's dia at the capped 14000.
    EXPECT_EQ(
        result_line_text(ResultLine{1, o.answer}),
        R"({"n":1,"ok":true,"result":{"accepted_dia":0,"accepted_nsc":0,"return_dia":3,"return_nsc":0}})");
    ASSERT_EQ(o.published.size(), 1u);
    EXPECT_EQ(o.published[0].summary, "deposit 1:659918 [minecraft:gold_ingot 2000]");
    EXPECT_EQ(balance_of(engine_.ledger, 1, kAliceId, kDiaAsset), 14000u);
}

TEST_F(HandlerCore, TaintIsLoggedAndAbsorbsTheNextDeposit) {
    RequestOutcome o = run(R"({"type":"taint","player":"a11ce","asset":0,"milli":2500,"reason":"dupe"})");
    EXPECT_EQ(result_line_text(ResultLine{1, o.answer}), R"({"n":1,"ok":true,"result":{}})");
    EXPECT_EQ(o.taint_log, "taint +2.500 asset 0 for a11ce (dupe)");
    EXPECT_TRUE(o.published.empty());
    // The player text is echoed in the log as given, in upper case here.
    EXPECT_EQ(run(R"({"type":"taint","player":"A11CE","asset":1,"milli":7,"reason":"x"})").taint_log,
              "taint +0.007 asset 1 for A11CE (x)");

    // 2500 milli absorbed, the remaining 500 milli is not a whole item: nothing admitted, refused.
    EXPECT_EQ(answer(R"({"type":"deposit","player":"a11ce","dia":3})"),
              R"({"error":"deposit refused (taint or daily cap); return the items","n":1,"ok":false})");
    // The refused deposit still used up the taint: the entry is gone or zero, so the next deposit
    // of 3 is admitted in full.
    EXPECT_FALSE(engine_.provenance.taint.contains(ProvKey{kAliceId, 0}) &&
                 engine_.provenance.taint.at(ProvKey{kAliceId, 0}) != 0);
    EXPECT_EQ(
        answer(R"({"type":"deposit","player":"a11ce","dia":3})"),
        R"({"n":1,"ok":true,"result":{"accepted_dia":3,"accepted_nsc":0,"return_dia":0,"return_nsc":0}})");
    // One refusal and one credited deposit; the two taints add to neither counter.
    EXPECT_EQ(engine_.rejected, 1u);
    EXPECT_EQ(engine_.accepted, 1u);
}

TEST_F(HandlerCore, HugeItemCountsAreAdmittedUpToTheCapAndTheRestReturned) {
    // Both caps at 64000 milli, that is 64 items.
    engine_.provenance.caps = {64000, 64000};
    // With u64 max items only 64 fit under the cap, so return_dia is max minus 64, reported
    // without the count overflowing into milli.
    EXPECT_EQ(answer(R"({"type":"deposit","player":"a11ce","dia":18446744073709551615})"),
              R"({"n":1,"ok":true,"result":{"accepted_dia":64,"accepted_nsc":0,)"
              R"("return_dia":18446744073709551551,"return_nsc":0}})");
}

TEST_F(HandlerCore, JournalWriteFailureIsCutBackAndStoresNothingOfTheRequest) {
    must_succeed(R"({"type":"deposit","player":"a11ce","dia":5})");
    const std::string stored = journal_->bytes;
    // The write goes through but its sync fails, so the handler must cut the file back to where it
    // was.
    journal_->fail_sync = true;
    RequestOutcome o = run(R"({"type":"deposit","player":"a11ce","dia":2,"nsc":1})");
    EXPECT_EQ(
        result_line_text(ResultLine{1, o.answer}),
        R"j({"error":"journal write failed, nothing stored: Input/output error (os error 5)","n":1,"ok":false})j");
    EXPECT_FALSE(engine_.halted);
    EXPECT_TRUE(o.published.empty());
    EXPECT_EQ(journal_->bytes, stored);  // cut back
    EXPECT_EQ(engine_.accepted, 1u);
    EXPECT_EQ(engine_.ledger.seq, 1u);  // taken back in memory too
    EXPECT_EQ(engine_.recent_entries.size(), 1u);
    // Only the first deposit's admission remains for Alice's asset 0; the failed one's admission
    // was removed and its nsc never recorded.
    EXPECT_EQ(engine_.provenance.usage.at(ProvKey{kAliceId, 0}).size(), 1u);  // the admission as well
    EXPECT_FALSE(engine_.provenance.usage.contains(ProvKey{kAliceId, 1}));

    journal_->fail_sync = false;
    must_succeed(R"({"type":"deposit","player":"a11ce","dia":1})");
    EXPECT_EQ(engine_.ledger.seq, 2u);

    // A cut that fails too leaves the file's end unknown: the engine halts and the line is not answered.
    journal_->fail_sync = true;
    // With both the sync and the cut failing, the journal's end is unknown.
    journal_->fail_truncate = true;
    o = run(R"({"type":"pay","from":"a11ce","to":"b0b","asset":0,"milli":2000})");
    EXPECT_TRUE(o.unanswered);
    EXPECT_TRUE(o.halt_log);
    EXPECT_TRUE(engine_.halted);
    EXPECT_TRUE(engine_.stopped_answering);
    // The sync works again, so the refusals below come from the halted state alone.
    journal_->fail_sync = false;
    for (const char* body : {R"({"type":"orders"})", R"({"type":"balance","player":"zz"})",
                             R"({"type":"deposit","player":"a11ce","dia":1})"}) {
        EXPECT_EQ(answer(body),
                  R"({"error":"sidecar halted after a journal write failure; restart it","n":1,"ok":false})")
            << body;
    }
    // Two admissions, from the first and third successful deposits; the halted deposit admitted
    // nothing.
    EXPECT_EQ(engine_.provenance.usage.at(ProvKey{kAliceId, 0}).size(), 2u);  // no admission while halted
}

TEST_F(HandlerCore, FillIsTakenBackWholeWhenItsFeeTransferIsRefused) {
    config_.fees = Fees{25, 0};
    must_succeed(R"({"type":"deposit","player":"a11ce","dia":10})");
    must_succeed(R"({"type":"deposit","player":"b0b","dia":10})");
    must_succeed(R"({"type":"k_mint","player":"b0b","units":5000})");
    must_succeed(R"({"type":"offer","player":"a11ce","give":0,"want":2,"price":1000,"milli":3000})");
    // Within the ledger's rules the fee always fits; a treasury at the top of the range makes it overflow.
    engine_.ledger.balances.set(BalanceKey{4, 1, kK}, std::numeric_limits<std::uint64_t>::max() - 1);
    const std::uint64_t accepted = engine_.accepted;
    const std::uint64_t seq = engine_.ledger.seq;

    RequestOutcome o = run(R"({"type":"fill","player":"b0b","order_id":1,"milli":2000})");
    EXPECT_EQ(result_line_text(ResultLine{1, o.answer}),
              R"j({"error":"balance out of range (overdraft or overflow)","n":1,"ok":false})j");
    EXPECT_TRUE(o.published.empty());
    EXPECT_EQ(engine_.accepted, accepted);
    EXPECT_EQ(engine_.rejected, 1u);
    EXPECT_EQ(engine_.ledger.seq, seq);
    // Bob's 10000 deposited dia minus what the mint took: the fill moved none of it.
    EXPECT_EQ(balance_of(engine_.ledger, 1, kBobId, kDiaAsset), 5000u);
    // The offer's 3000 milli still sit in escrow account 1 of kind 2.
    EXPECT_EQ(balance_of(engine_.ledger, 2, 1, kDiaAsset), 3000u);  // escrow untouched
    // The last journal entry is still the offer's, kind 4; the fill and its fee wrote nothing.
    EXPECT_EQ(journaled().back().kind, 4);
}

// A batch: its requests are carried out in memory in order (a query sees the pays before it), a refused
// one stores nothing, and what is stored goes out with one write and one sync. A request that would store
// after one that stored nothing is declined and goes first into the next batch, so that every request of
// a batch that stores comes before every one that does not; a provenance-only one closes its batch; the
// bound closes a long burst.
TEST_F(HandlerCore, ABatchStoresItsUnitsWithOneSyncAndClosesAtAProvenanceOnlyRequestOrItsBound) {
    // Gives Alice funds before the batch and fixes the sync count the batch is compared with.
    must_succeed(R"({"type":"deposit","player":"a11ce","dia":5})");
    const int syncs = journal_->syncs;
    const char* bodies[] = {
        R"({"type":"pay","from":"a11ce","to":"b0b","asset":0,"milli":1000})",
        R"({"type":"pay","from":"b0b","to":"a11ce","asset":0,"milli":9000})",  // refused: too little
        R"({"type":"balance","player":"b0b"})",
        R"({"type":"taint","player":"b0b","asset":0,"milli":1000,"reason":"x"})",  // declined
    };
    RequestBatch batch(engine_, config_);
    std::uint64_t n = 2;
    std::vector<std::optional<std::size_t>> taken;
    for (const char* body : bodies) {
        ASSERT_FALSE(batch.full());
        taken.push_back(batch.add(*intent_from_json(body), LineTag{n++, "outbox", "h"}, kNow));
    }
    // The taint would store after the refused pay and the query, which stored nothing, so add
    // declines it with no index.
    EXPECT_EQ(taken, (std::vector<std::optional<std::size_t>>{0, 1, 2, std::nullopt}));
    // Declining a request closes the batch, so the caller commits before adding more.
    EXPECT_TRUE(batch.full());
    const std::size_t taints = engine_.provenance.log.size();
    // The refused pay is counted at add time, before commit.
    EXPECT_EQ(engine_.rejected, 1u);
    std::vector<RequestOutcome> out = batch.commit();
    ASSERT_EQ(out.size(), 3u);
    std::vector<std::string> answers;
    for (std::size_t i = 0; i < out.size(); ++i)
        answers.push_back(result_line_text(ResultLine{i + 2, out[i].answer}));
    EXPECT_EQ(answers, (std::vector<std::string>{
                           R"({"n":2,"ok":true,"result":{}})",
                           R"j({"error":"balance out of range (overdraft or overflow)","n":3,"ok":false})j",
                           R"({"n":4,"ok":true,"result":{"dia_milli":1000,"kc_milli":0,"nsc_milli":0}})",
                       }));
    // Only the first pay has anything to store; the refused pay and the query do not.
    EXPECT_EQ((std::vector<bool>{out[0].stored, out[1].stored, out[2].stored}),
              (std::vector<bool>{true, false, false}));
    // The whole batch went out with a single sync.
    EXPECT_EQ(journal_->syncs, syncs + 1);
    // The earlier deposit plus the batch's one pay.
    EXPECT_EQ(journaled().size(), 2u);

    // The declined taint left nothing behind and is the next batch's first request, which it closes.
    RequestBatch next(engine_, config_);
    // First in a fresh batch the taint is taken at index 0, and as a provenance-only request it
    // closes the batch at once.
    EXPECT_EQ(next.add(*intent_from_json(bodies[3]), LineTag{5, "outbox", "h"}, kNow), 0u);
    EXPECT_TRUE(next.full());
    std::vector<RequestOutcome> taint = next.commit();
    ASSERT_EQ(taint.size(), 1u);
    // No provenance path is set, yet the taint counts as stored and adds one provenance log
    // record.
    EXPECT_TRUE(taint[0].stored);
    EXPECT_EQ(engine_.provenance.log.size(), taints + 1);
    n = 6;

    // A burst longer than the bound: full at kBatchRequestsMax requests, one sync each batch.
    RequestBatch burst(engine_, config_);
    std::size_t added = 0;
    // Adds one-milli pays until the bound closes the batch.
    while (!burst.full()) {
        burst.add(*intent_from_json(R"({"type":"pay","from":"a11ce","to":"b0b","asset":0,"milli":1})"),
                  LineTag{n++, "outbox", "h"}, kNow);
        ++added;
    }
    EXPECT_EQ(added, kBatchRequestsMax);
    EXPECT_EQ(burst.commit().size(), kBatchRequestsMax);
    EXPECT_EQ(journal_->syncs, syncs + 2);
    // The deposit and the first batch's pay took seq 1 and 2; every pay of the burst adds one.
    EXPECT_EQ(engine_.ledger.seq, 2 + kBatchRequestsMax);
}

struct RedeemCase {
    bool enabled;
    const char* body;
    bool requested;
};

// 200 dia and 100 nsc cover every redeem below except the 500 dia one.
TEST_F(HandlerCore, LargeRedeemThatGoesThroughRequestsSettlementWhenEnabled) {
    must_succeed(R"({"type":"deposit","player":"a11ce","dia":200,"nsc":100})");
    // 60 dia plus 4 nsc make 64 items and request settlement while 63 do not; with settlement
    // disabled 64 nsc do not, and a redeem the ledger refuses never does.
    const RedeemCase cases[] = {
        {true, R"({"type":"redeem","player":"a11ce","dia":60,"nsc":4})", true},
        {true, R"({"type":"redeem","player":"a11ce","dia":63})", false},
        {false, R"({"type":"redeem","player":"a11ce","nsc":64})", false},
        {true, R"({"type":"redeem","player":"a11ce","dia":500})", false},  // refused by the ledger
    };
    for (const RedeemCase& c : cases) {
        // Each redeem reads the config as it stands, so the flag can change between runs on one
        // engine.
        config_.settle.enabled = c.enabled;
        EXPECT_EQ(run(c.body).settle_requested, c.requested) << c.body;
    }
}

TEST(RecentEntries, RingKeepsTheNewest300) {
    EngineState engine;
    // 301 pushes, one more than the ring holds.
    for (std::uint64_t seq = 1; seq <= 301; ++seq)
        push_recent_entry(engine, RecentEntry{"s", "deposit", seq, 0});
    ASSERT_EQ(engine.recent_entries.size(), 300u);
    // The oldest entry, seq 1, was dropped to make room for seq 301.
    EXPECT_EQ(engine.recent_entries.front().seq, 2u);
    EXPECT_EQ(engine.recent_entries.back().seq, 301u);
}

}  // namespace
}  // namespace harlune
