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

Entry with_deltas(std::uint8_t kind, std::vector<Delta> deltas) {
    Entry e;
    e.kind = kind;
    e.seq = 1;
    e.deltas = std::move(deltas);
    return e;
}

TEST(EntrySummary, KindThenFirstDeltaClassOwnerPrefixAssetAndAmount) {
    struct Case {
        Entry entry;
        const char* summary;
    };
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

Entry journaled_for(JsonValue meta) {
    Entry e;
    e.kind = 1;
    e.meta = std::move(meta);
    return e;
}

TEST(JournaledMarks, LastHashedLinePerOutboxLabel) {
    EXPECT_EQ(canonical_json(request_meta(12, "outbox", "ab", 99)),
              R"({"hash":"ab","n":12,"src":"outbox","ts":99})");
    JournaledMarks marks;
    JsonValue::Object odd_n;
    odd_n.emplace("n", JsonValue(-4));
    odd_n.emplace("src", JsonValue("outbox"));
    const Entry entries[] = {
        journaled_for(request_meta(5, "outbox", "h5", 1)), journaled_for(request_meta(9, "outbox", "h9", 1)),
        // A new outbox chain: its line 2 came last, so it is the one that may lack its answer.
        journaled_for(request_meta(2, "outbox", "g2", 1)),
        journaled_for(request_meta(3, "web outbox", "w3", 1)),
        journaled_for(request_meta(50, "elsewhere", "e", 1)), journaled_for(JsonValue(std::move(odd_n))),
        journaled_for(JsonValue("not an object")),
        Entry{},  // no meta: an entry journaled before lines were recorded
    };
    for (const Entry& e : entries) marks.note(e);
    EXPECT_EQ(marks.outbox.last, (CarriedLine{2, "g2"}));
    EXPECT_EQ(marks.web_outbox.last, (CarriedLine{3, "w3"}));
}

TEST(JournaledMarks, OldEntriesWithoutHashKeepTheLargestLineNumber) {
    JournaledMarks marks;
    for (std::uint64_t n : {5, 9, 7}) marks.note(journaled_for(test::meta_without_hash(n, "outbox")));
    EXPECT_EQ(marks.outbox.last, (CarriedLine{9, std::nullopt}));
    marks.note(journaled_for(request_meta(10, "outbox", "h10", 1)));
    EXPECT_EQ(marks.outbox.last, (CarriedLine{10, "h10"}));
    EXPECT_EQ(marks.web_outbox.last, std::nullopt);
}

// The outbox holds the lines listed in `held` (by n and hash).
HeldLines holding(std::vector<std::pair<std::uint64_t, std::string>> held) {
    return [held](const std::vector<LineId>& lines) {
        std::vector<bool> out;
        for (const LineId& l : lines) {
            out.push_back(std::find(held.begin(), held.end(), std::pair{l.n, l.hash}) != held.end());
        }
        return out;
    };
}

TEST(OutboxStart, OnlyALineTheOutboxStillHoldsIsSkipped) {
    struct Case {
        const char* name;
        std::uint64_t answered;
        std::optional<CarriedLine> journaled;
        std::optional<CarriedLine> saved;
        HeldLines held;
        std::uint64_t skip_through;
        std::vector<StartNotice> notices;
    };
    const Case cases[] = {
        {"nothing carried out", 7, std::nullopt, std::nullopt, holding({}), 7, {}},
        {"answered already", 9, CarriedLine{9, "h9"}, CarriedLine{4, "h4"}, holding({}), 9, {}},
        {"journaled, same outbox",
         7,
         CarriedLine{9, "h9"},
         std::nullopt,
         holding({{9, "h9"}}),
         9,
         {{"warn", "outbox #9 was journaled but has no answer; not carried out again"}}},
        {"journaled, outbox rotated",
         0,
         CarriedLine{3, "h3"},
         std::nullopt,
         holding({{3, "other"}}),
         0,
         {{"info", "outbox #3 was carried out from another chain; this outbox is carried out from #1"}}},
        {"old journal without hashes",
         7,
         CarriedLine{9, std::nullopt},
         std::nullopt,
         holding({}),
         9,
         {{"warn", "outbox #9 was journaled but has no answer; not carried out again"}}},
        {"provenance only",
         4,
         CarriedLine{4, "h4"},
         CarriedLine{5, "h5"},
         holding({{4, "h4"}, {5, "h5"}}),
         5,
         {{"warn", "outbox #5 was saved in provenance but has no answer; not carried out again"}}},
        {"journal and provenance hold the same line",
         4,
         CarriedLine{5, "h5"},
         CarriedLine{5, "h5"},
         holding({{5, "h5"}}),
         5,
         {{"warn", "outbox #5 was journaled but has no answer; not carried out again"}}},
        {"old chain journaled, new chain saved",
         1,
         CarriedLine{8, "h8"},
         CarriedLine{2, "g2"},
         holding({{2, "g2"}}),
         2,
         {{"warn", "outbox #2 was saved in provenance but has no answer; not carried out again"}}},
    };
    for (const Case& c : cases) {
        OutboxStart got = outbox_start("outbox", c.answered, c.journaled, c.saved, c.held);
        EXPECT_EQ(got.skip_through, c.skip_through) << c.name;
        EXPECT_EQ(got.notices, c.notices) << c.name;
    }
}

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
