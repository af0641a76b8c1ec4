// The request handler's small pure parts: answer lines, entry summaries, attest profiles, the order
// listing, the journaled line marks and the reading of a body.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/engine/check_attest.hpp"
#include "core/engine/entry_summary.hpp"
#include "core/engine/open_orders.hpp"
#include "core/engine/read_request.hpp"
#include "core/engine/request_meta.hpp"
#include "core/engine/result_line.hpp"
#include "core/engine/start_mark.hpp"
#include "core/json/json_write.hpp"
#include "core/provenance/provenance.hpp"
#include "core/records/asset_code.hpp"
#include "core/records/assets.hpp"
#include "core/records/delta_build.hpp"
#include "unit/support/engine_start.hpp"

namespace harlune {
namespace {

TEST(ResultLineText, SuccessAndFailureAreCompactWithSortedKeys) {
    EXPECT_EQ(result_line_text(ResultLine{12, JsonValue::object()}), R"({"n":12,"ok":true,"result":{}})");
    EXPECT_EQ(result_line_text(ResultLine{12, std::string("unknown player")}),
              R"({"error":"unknown player","n":12,"ok":false})");
    JsonValue::Object r;
    r.emplace("paid_milli", JsonValue(std::uint64_t{7}));
    r.emplace("filled_milli", JsonValue(std::uint64_t{3}));
    EXPECT_EQ(result_line_text(ResultLine{1, JsonValue(std::move(r))}),
              R"({"n":1,"ok":true,"result":{"filled_milli":3,"paid_milli":7}})");
}

TEST(ResultLineText, ErrorTextsAreEscapedLikeJournalStrings) {
    EXPECT_EQ(result_line_text(ResultLine{3, std::string("bad \"x\"\n\x01/é")}),
              "{\"error\":\"bad \\\"x\\\"\\n\\u0001/é\",\"n\":3,\"ok\":false}");
}

// Builds an entry with only kind, sequence 1 and the given deltas set, so a summary can depend on
// nothing else.
Entry with_deltas(std::uint8_t kind, std::vector<Delta> deltas) {
    Entry e;
    e.kind = kind;
    e.seq = 1;
    e.deltas = std::move(deltas);
    return e;
}

// Kind codes seen here: 3 is transfer, 1 deposit, 6 fill, 9 attest, and 0 or 42 give unknown. Only
// the first delta is summed up: the transfer's second delta (owner 5, +2000) never appears. The
// owner is cut to eight characters, é counting as one, so "é1234567890" becomes "é1234567". With
// no deltas, owner and asset are empty, leaving the double space and "[]".
TEST(EntrySummary, KindThenFirstDeltaClassOwnerPrefixAssetAndAmount) {
    struct Case {
        Entry entry;
        const char* summary;
    };
    // An owner with only the high 64 bits set, so the prefix comes from a value too wide for a
    // 64-bit integer.
    const u128 big = static_cast<u128>(0x0123456789abcdefULL) << 64;
    const Case cases[] = {
        {with_deltas(3, {make_delta(1, big, kDiaAsset, -2000), make_delta(1, 5, kDiaAsset, 2000)}),
         "transfer 1:15123660 [minecraft:nether_star -2000]"},
        {with_deltas(1, {make_delta(1, 42, "minecraft:gold_ingot", 1000)}),
         "deposit 1:42 [minecraft:gold_ingot 1000]"},
        {with_deltas(6, {make_delta(2, 12345678, kDiaAsset, -5)}),
         "fill 2:12345678 [minecraft:nether_star -5]"},
        {with_deltas(9, {}), "attest  []"},
        {with_deltas(42, {}), "unknown  []"},
        {with_deltas(0, {Delta{4, "é1234567890", "a", "1"}}), "unknown 4:é1234567 [a 1]"},
    };
    for (const Case& c : cases) EXPECT_EQ(entry_summary(c.entry), c.summary);
}

// The namespace is matched exactly, so "MC" finds no profile. The fourth field bounds value
// length: "stone" (5) passes and "plains" (6) fails. That holds even though the second "mc"
// profile would allow 1000, since only the first match is read. Empty kind or value lists allow
// anything: "vote" takes any kind, and "mc" takes any value within length.
TEST(CheckAttest, FirstProfileOfTheNamespaceDecides) {
    const std::vector<Profile> profiles = {
        Profile{"mc", {"block", "biome"}, {}, 5},
        Profile{"mc", {}, {}, 1000},  // never consulted
        Profile{"vote", {}, {"yes", "no"}, 256},
    };
    struct Case {
        const char* ns;
        const char* kind;
        const char* value;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"mc", "block", "stone", std::nullopt},
        {"mc", "item", "x", "kind item not allowed in mc"},
        {"mc", "biome", "plains", "value too long in mc"},
        {"vote", "any", "yes", std::nullopt},
        {"vote", "any", "maybe", "value not allowed in vote"},
        {"MC", "block", "x", "namespace MC has no attest profile"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(check_attest(profiles, c.ns, c.kind, c.value), c.error) << c.ns << c.kind;
    EXPECT_EQ(check_attest({}, "mc", "block", "x"), "namespace mc has no attest profile");
}

// Only orders whose last field is true are listed, so order 1 is left out. Rows run in id order: 2
// comes before 2^64+1. Ids are written as decimal strings. The three built-in assets appear as
// codes 0, 1 and 2; other items appear as their text. remaining_milli is the balance under key {2,
// id, give asset}; order 2 has none, so 0.
TEST(OpenOrdersJson, OpenOrdersInIdOrderWithTheirEscrow) {
    Ledger ledger;
    const u128 big_id = (static_cast<u128>(1) << 64) + 1;
    ledger.order_book[big_id] = Order{7, "minecraft:gold_ingot", std::string(kKAsset), 333, true};
    ledger.order_book[2] = Order{7, std::string(kDiaAsset), std::string(kNscAsset), 1500, true};
    ledger.order_book[1] = Order{7, std::string(kDiaAsset), std::string(kKAsset), 1000, false};
    ledger.balances.set(BalanceKey{2, big_id, "minecraft:gold_ingot"}, 4000);
    EXPECT_EQ(
        canonical_json(JsonValue(open_orders_json(ledger))),
        R"([{"give":0,"id":"2","price":1500,"remaining_milli":0,"want":1},)"
        R"({"give":"minecraft:gold_ingot","id":"18446744073709551617","price":333,"remaining_milli":4000,"want":2}])");
    EXPECT_TRUE(open_orders_json(Ledger{}).empty());
}

// With no further entries and an empty admit text, unit_meta writes exactly what request_meta
// writes. With two more it adds "more" and "admit".
TEST(UnitMeta, OneEntryRequestKeepsItsMetaAndEarlierEntriesCountTheRest) {
    EXPECT_EQ(canonical_json(request_meta(12, "outbox", "ab", 99)),
              R"({"hash":"ab","n":12,"src":"outbox","ts":99})");
    EXPECT_EQ(canonical_json(unit_meta(12, "outbox", "ab", 99, 0, "")),
              R"({"hash":"ab","n":12,"src":"outbox","ts":99})");
    EXPECT_EQ(canonical_json(unit_meta(12, "web outbox", "ab", 99, 2, "x")),
              R"({"admit":"x","hash":"ab","more":2,"n":12,"src":"web outbox","ts":99})");
}

// The text is 32 hex digits for the owner, then one asset:a:b triple per admission, separated by
// single spaces.
TEST(AdmissionText, ReadsBackWhatItWritesAndRefusesAnythingElse) {
    const std::vector<Admission> both = {{kAssetDia, 5000, 0}, {kAssetNsc, 0, 2000}};
    const std::string text = admission_text(0xa11ce, both);
    EXPECT_EQ(text, "000000000000000000000000000a11ce 0:5000:0 1:0:2000");
    auto back = parse_admission_text(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->first, u128{0xa11ce});
    EXPECT_EQ(back->second, both);
    // The refused texts are: empty, a two-field triple, non-hex owner digits, a list that repeats
    // asset 0, a negative amount, and two spaces in a row.
    for (const char* bad :
         {"", "000000000000000000000000000a11ce 0:5000", "zz000000000000000000000000a11ce",
          "000000000000000000000000000a11ce 0:1:1 1:1:1 0:1:1", "000000000000000000000000000a11ce 0:1:-1",
          "000000000000000000000000000a11ce  0:1:1"}) {
        EXPECT_FALSE(parse_admission_text(bad)) << bad;
    }
}

// Builds an entry with only its kind set; note reads just the kind and deltas here.
LedgerEntry ledger_entry(std::uint8_t kind) {
    LedgerEntry e;
    e.kind = kind;
    return e;
}

TEST(OutboxStored, LinesAboveTheMarkKeepWhatTheirAnswerIsRebuiltFrom) {
    OutboxStored stored{7, {}, {}};
    stored.note(5, "h5", ledger_entry(3), std::nullopt);
    stored.note(7, "h7", ledger_entry(3), std::nullopt);
    stored.note(8, "h8", ledger_entry(1),
                std::string_view("000000000000000000000000000a11ce 0:3000:0 1:0:1000"));
    LedgerEntry fill = ledger_entry(6);
    fill.deltas.resize(4);
    fill.deltas[0].amt = -2000;
    fill.deltas[3].amt = 500;
    stored.note(9, "h9", fill, std::nullopt);
    EXPECT_EQ(stored.last, (CarriedLine{9, "h9"}));
    ASSERT_EQ(stored.above.size(), 2u);
    EXPECT_EQ(stored.above[0], (StoredRequest{8, "h8", StoredRequest::Shape::Deposit, 3, 0}));
    EXPECT_EQ(stored.above[1], (StoredRequest{9, "h9", StoredRequest::Shape::Fill, 2000, 500}));
}

// The outbox holds the lines listed in `held` (by n and hash).
HeldLines holding(std::vector<std::pair<std::uint64_t, std::string>> held) {
    // Answers, per asked line, whether a line with the same n and the same hash is held. A
    // matching n with another hash counts as not held.
    return [held](const std::vector<LineId>& lines) {
        std::vector<bool> out;
        for (const LineId& l : lines) {
            out.push_back(std::find(held.begin(), held.end(), std::pair{l.n, l.hash}) != held.end());
        }
        return out;
    };
}

// A stored line whose hash is "h" plus its number and that carries no amounts.
StoredRequest stored_line(std::uint64_t n) {
    return StoredRequest{n, "h" + std::to_string(n), StoredRequest::Shape::Empty, 0, 0};
}

// skip_through is the last line not read again, and floor is the highest line the journal or
// provenance vouches for. Lines between them that were stored are answered from the store.
TEST(OutboxStart, MarksCountOnlyForTheirOwnChainAndTheJournalIsAFloor) {
    using Shape = StoredRequest::Shape;
    struct Case {
        const char* name;
        OutboxStored stored;
        std::optional<ProvenanceRequest> saved;
        std::optional<LineId> answered_last;
        HeldLines held;
        std::uint64_t skip_through;
        std::uint64_t floor;
        std::vector<std::uint64_t> answered_from_store;
        std::vector<StartNotice> notices;
    };
    const std::optional<LineId> none;
    const Case cases[] = {
        {"nothing carried out", {7, {}, {}}, std::nullopt, none, holding({}), 7, 7, {}, {}},
        {"answered already",
         {9, CarriedLine{9, "h9"}, {}},
         ProvenanceRequest{"outbox", 4, "h4"},
         LineId{9, "h9"},
         holding({{9, "h9"}}),
         9,
         9,
         {},
         {}},
        {"journaled without an answer",
         {7, CarriedLine{9, "h9"}, {stored_line(9)}},
         std::nullopt,
         LineId{7, "h7"},
         holding({{7, "h7"}, {9, "h9"}}),
         7,
         9,
         {9},
         {}},
        {"results rotated: the answered file and the journal still count",
         {0, CarriedLine{9, "h9"}, {stored_line(8), stored_line(9)}},
         std::nullopt,
         LineId{8, "h8"},
         holding({{8, "h8"}, {9, "h9"}}),
         8,
         9,
         {9},
         {{"warn",
           "outbox lines #1-#8 were answered before, but out.jsonl no longer holds their answers; they "
           "are neither carried out nor answered again"}}},
        {"results rotated, no answered file: stored lines answered again, the rest below the floor left",
         {0, CarriedLine{9, "h9"}, {stored_line(4), stored_line(9)}},
         std::nullopt,
         none,
         holding({{4, "h4"}, {9, "h9"}}),
         0,
         9,
         {4, 9},
         {}},
        {"a new chain: results of the old one do not count",
         {7, CarriedLine{6, "h6"}, {}},
         std::nullopt,
         LineId{7, "h7"},
         holding({{6, "other"}}),
         2,
         2,
         {},
         {{"warn", "outbox in.jsonl does not hold line #7 answered in out.jsonl; carried out from #3"}}},
        {"the same first lines, then lines that differ from the answered ones",
         {7, CarriedLine{3, "h3"}, {}},
         std::nullopt,
         LineId{7, "h7"},
         holding({{3, "h3"}}),
         3,
         3,
         {},
         {{"warn", "outbox in.jsonl does not hold line #7 answered in out.jsonl; carried out from #4"}}},
        {"a new chain without an answered file: the journal's last line tells",
         {7, CarriedLine{6, "h6"}, {}},
         std::nullopt,
         none,
         holding({}),
         2,
         2,
         {},
         {{"warn", "outbox in.jsonl does not hold line #6 that the journal holds; carried out from #3"}}},
        {"old journal without hashes",
         {7, CarriedLine{9, std::nullopt}, {}},
         std::nullopt,
         none,
         holding({}),
         7,
         9,
         {},
         {}},
        {"provenance only",
         {4, CarriedLine{4, "h4"}, {}},
         ProvenanceRequest{"outbox", 5, "h5"},
         none,
         holding({{4, "h4"}, {5, "h5"}}),
         4,
         5,
         {5},
         {}},
        {"provenance names a later line than the journal",
         {1, CarriedLine{2, "h2"}, {stored_line(2)}},
         ProvenanceRequest{"outbox", 6, "h6"},
         LineId{1, "h1"},
         holding({{1, "h1"}, {2, "h2"}, {6, "h6"}}),
         1,
         6,
         {2, 6},
         {}},
        {"provenance of the other outbox",
         {4, {}, {}},
         ProvenanceRequest{"web outbox", 5, "h5"},
         none,
         holding({}),
         4,
         4,
         {},
         {}},
    };
    // The held-prefix callback always returns 2, which is why each new-chain case skips through 2
    // and says "carried out from #3". Provenance from "web outbox" is ignored because this outbox
    // is named "outbox". A provenance line past the journal's last line raises the floor to its n
    // (5 or 6) and is answered from the store too.
    for (const Case& c : cases) {
        OutboxStart got = outbox_start("outbox", "in.jsonl", "out.jsonl", c.stored, c.saved, c.answered_last,
                                       c.held, [] { return 2; });
        EXPECT_EQ(got.skip_through, c.skip_through) << c.name;
        EXPECT_EQ(got.floor, c.floor) << c.name;
        EXPECT_EQ(got.notices, c.notices) << c.name;
        std::vector<std::uint64_t> ns;
        for (const StoredRequest& r : got.stored_answers) ns.push_back(r.n);
        EXPECT_EQ(ns, c.answered_from_store) << c.name;
        for (const StoredRequest& r : got.stored_answers) {
            if (r.n == 6 && c.saved) {
                EXPECT_EQ(r.shape, Shape::Provenance) << c.name;
            }
        }
    }
}

// If the last line read is still held with the same hash, the mark stays at it. Otherwise,
// including a same-number line with another hash, the mark falls to what the prefix callback
// returns: 0 or 3.
TEST(ReplacedOutboxMark, SameChainKeepsTheLastLineReadAnotherStartsAfterTheLinesItShares) {
    const HeldPrefix none = [] { return std::uint64_t{0}; };
    const HeldPrefix three = [] { return std::uint64_t{3}; };
    EXPECT_EQ(replaced_outbox_mark(LineId{7, "h7"}, holding({{7, "h7"}}), none), 7u);
    // Nothing was read from the old file: only the journal tells.
    EXPECT_EQ(replaced_outbox_mark(std::nullopt, holding({}), three), 3u);
    // Another chain, even one that starts with the same lines: after the lines it shares with the journal.
    EXPECT_EQ(replaced_outbox_mark(LineId{7, "h7"}, holding({{7, "other"}}), none), 0u);
    EXPECT_EQ(replaced_outbox_mark(LineId{7, "h7"}, holding({{7, "other"}}), three), 3u);
}

// Reader errors come first, so a missing field is reported even under a filter that would refuse
// "pay". An array body has no type: a non-empty filter refuses it, while the empty list, meaning
// any type, lets it through.
TEST(ReadRequest, ReaderFirstThenTheTypeFilter) {
    const std::vector<std::string> balance_only = {"balance"};
    struct Case {
        const char* body;
        const std::vector<std::string>* allowed;
        const char* error;  // nullptr: passes
    };
    const std::vector<std::string> any;
    const Case cases[] = {
        {R"({"type":"pay"})", &any, "bad intent: missing field `from`"},
        {R"({"type":"pay"})", &balance_only, "bad intent: missing field `from`"},
        {"{}", &any, "bad intent: missing field `type` at line 1 column 2"},
        {R"({"type":"pay","from":"a","to":"b","asset":0,"milli":1})", &balance_only,
         "intent type pay is not allowed by this profile"},
        {R"(["balance","a11ce"])", &balance_only, "intent has no type"},
        {R"(["balance","a11ce"])", &any, nullptr},
        {R"({"type":"balance","player":"a11ce"})", &balance_only, nullptr},
    };
    for (const Case& c : cases) {
        auto r = read_request(c.body, *c.allowed);
        if (c.error == nullptr) {
            EXPECT_TRUE(std::holds_alternative<Intent>(r)) << c.body;
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.body;
            EXPECT_EQ(std::get<std::string>(r), c.error) << c.body;
        }
    }
}

}  // namespace
}  // namespace harlune
