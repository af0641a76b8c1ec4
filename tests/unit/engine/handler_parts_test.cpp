// The request handler's small pure parts: answer lines, entry summaries, attest profiles, the order
// listing, the journaled line marks and the reading of a body.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engine/check_attest.hpp"
#include "core/engine/entry_summary.hpp"
#include "core/engine/open_orders.hpp"
#include "core/engine/read_request.hpp"
#include "core/engine/request_meta.hpp"
#include "core/engine/result_line.hpp"
#include "core/json/json_write.hpp"
#include "core/records/assets.hpp"
#include "core/records/delta_build.hpp"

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

TEST(JournaledMarks, LargestLineNumberPerOutboxLabel) {
    EXPECT_EQ(canonical_json(request_meta(12, "outbox", 99)), R"({"n":12,"src":"outbox","ts":99})");
    JournaledMarks marks;
    JsonValue::Object odd_n;
    odd_n.emplace("n", JsonValue(-4));
    odd_n.emplace("src", JsonValue("outbox"));
    const Entry entries[] = {
        journaled_for(request_meta(5, "outbox", 1)),
        journaled_for(request_meta(9, "outbox", 1)),
        journaled_for(request_meta(7, "outbox", 1)),
        journaled_for(request_meta(3, "web outbox", 1)),
        journaled_for(request_meta(50, "elsewhere", 1)),
        journaled_for(JsonValue(std::move(odd_n))),
        journaled_for(JsonValue("not an object")),
        Entry{},  // no meta: an entry journaled before lines were recorded
    };
    for (const Entry& e : entries) marks.note(e);
    EXPECT_EQ(marks.outbox, 9u);
    EXPECT_EQ(marks.web_outbox, 3u);
}

TEST(JournaledMarks, StartMarkIsTheLargerAndOnlyAnUnansweredLineWarns) {
    EXPECT_EQ(start_mark(7, 9), 9u);
    EXPECT_EQ(start_mark(7, 3), 7u);
    EXPECT_EQ(unanswered_warning("outbox", 7, 9),
              "outbox #9 was journaled but has no answer; not carried out again");
    EXPECT_EQ(unanswered_warning("web outbox", 0, 1),
              "web outbox #1 was journaled but has no answer; not carried out again");
    EXPECT_EQ(unanswered_warning("outbox", 9, 9), std::nullopt);
    EXPECT_EQ(unanswered_warning("outbox", 9, 4), std::nullopt);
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
