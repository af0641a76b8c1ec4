/*
 * Checks the text line that append_journal_line writes for an entry. Members come in a fixed
 * order: kind, seq, deltas, then aux and fact when the entry has them, then meta with its keys
 * sorted. Each line ends in a newline. append_journal_line_with_head must give the same line as
 * setting "h" on a copy of the meta and writing that copy. Texts are escaped only where JSON needs
 * it.
 */
#include "core/journal/journal_line.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/json/json_write.hpp"
#include "unit/support/entries.hpp"

namespace harlune {
namespace {

using namespace harlune::test;

// Writes one entry with the given meta into a fresh string, trailing newline included.
std::string line_of(const Entry& e, const JsonValue& meta) {
    std::string out;
    append_journal_line(out, e, meta);
    return out;
}

TEST(JournalLine, MembersComeInTheFixedOrderWithCanonicalMeta) {
    Entry e = record(4, 3, {Delta{1, "+5", "minecraft:netherite_scrap", "-2000"}});
    e.aux = Aux{"7", "minecraft:netherite_scrap", "minecraft:nether_star", "1500"};
    // Keys are given out of order, and one is nested, so the expected line shows sorting at every
    // depth.
    JsonValue::Object meta{{"ts", JsonValue(std::uint64_t{1700000000})},
                           {"a", JsonValue(JsonValue::Object{{"z", JsonValue(true)}, {"b", JsonValue()}})},
                           {"h", JsonValue("00")}};
    // Owner and amount stay JSON strings; meta keys come out as a, h, ts, and the nested ones as b
    // then z.
    EXPECT_EQ(line_of(e, JsonValue(meta)),
              "{\"kind\":4,\"seq\":3,\"deltas\":[{\"cls\":1,\"owner\":\"+5\",\"asset\":\"minecraft:netherite_"
              "scrap\","
              "\"amt\":\"-2000\"}],\"aux\":{\"orderId\":\"7\",\"give\":\"minecraft:netherite_scrap\","
              "\"want\":\"minecraft:nether_star\",\"price\":\"1500\"},"
              "\"meta\":{\"a\":{\"b\":null,\"z\":true},\"h\":\"00\",\"ts\":1700000000}}\n");
}

// The writer merges "h" into the entry's meta while writing; the line must be the one that setting "h" on a
// copy of the meta gives.
TEST(JournalLine, HeadGoesIntoTheMetaAtItsPlaceInKeyOrder) {
    const std::string head(64, 'a');
    // Covers no meta, empty meta, non-object metas, an "h" already present (of string and number
    // type), keys around "h", and keys that sort by byte value: "" and "H" before "h", "h\x01"
    // after it, and a non-ASCII key after every ASCII one.
    const std::vector<std::optional<JsonValue>> metas{
        std::nullopt,
        JsonValue::object(),
        JsonValue("not an object"),
        JsonValue(JsonValue::Array{JsonValue(true)}),
        JsonValue(JsonValue::Object{{"h", JsonValue("stale")}}),
        JsonValue(JsonValue::Object{{"h", JsonValue(std::uint64_t{1})}, {"n", JsonValue(std::uint64_t{2})}}),
        JsonValue(JsonValue::Object{{"a", JsonValue()}, {"g", JsonValue(false)}}),
        JsonValue(JsonValue::Object{{"hash", JsonValue("x")},
                                    {"n", JsonValue(std::uint64_t{7})},
                                    {"src", JsonValue("outbox")},
                                    {"ts", JsonValue(std::uint64_t{9})}}),
        JsonValue(JsonValue::Object{{"H", JsonValue("upper")},
                                    {"", JsonValue("empty")},
                                    {"h\x01", JsonValue()},
                                    {"\xc3\xa9", JsonValue("after every ASCII key")}}),
    };
    for (const auto& meta : metas) {
        Entry e = record(3, 5, {Delta{1, "o", "minecraft:nether_star", "-1"}});
        e.meta = meta;
        // Absent or non-object meta is replaced by an empty object before "h" is added; an object
        // meta keeps its other keys and loses any old "h".
        JsonValue set = meta && meta->is_object() ? *meta : JsonValue::object();
        set.set("h", JsonValue(head));
        std::string merged;
        append_journal_line_with_head(merged, e, head);
        EXPECT_EQ(merged, line_of(e, set)) << (meta ? canonical_json(*meta) : "no meta");
    }
}

TEST(JournalLine, AuxWritesOnlyPresentMembersAndFactItsTickByKind) {
    Entry e = record(9, 1);
    // Only want is set, so only want is written; the other aux members are left out rather than
    // written as null.
    e.aux = Aux{std::nullopt, std::nullopt, "w", std::nullopt};
    e.fact = Fact{"n", "k", "s", "v", Tick::text("7")};
    EXPECT_EQ(line_of(e, JsonValue::object()),
              "{\"kind\":9,\"seq\":1,\"deltas\":[],\"aux\":{\"want\":\"w\"},"
              "\"fact\":{\"ns\":\"n\",\"kind\":\"k\",\"subject\":\"s\",\"value\":\"v\",\"tick\":\"7\"},"
              "\"meta\":{}}\n");
    // An aux with no member still writes "aux":{}, because the member is written whenever the
    // entry has an aux at all.
    e.aux = Aux{};
    // A text tick is written as a JSON string and a numeric tick as a bare number.
    e.fact->tick = Tick::number(7);
    EXPECT_EQ(
        line_of(e, JsonValue::object()),
        "{\"kind\":9,\"seq\":1,\"deltas\":[],\"aux\":{},"
        "\"fact\":{\"ns\":\"n\",\"kind\":\"k\",\"subject\":\"s\",\"value\":\"v\",\"tick\":7},\"meta\":{}}\n");
}

TEST(JournalLine, TextsAreEscapedOnlyWhereJsonRequires) {
    // The asset holds a quote, a backslash, a slash, a control byte, DEL, a non-ASCII character
    // and a newline.
    Entry e = record(3, 1, {Delta{1, "1", "a\"\\/\x01\x7f\xc3\xa9\n", "1"}});
    EXPECT_EQ(line_of(e, JsonValue::object()),
              "{\"kind\":3,\"seq\":1,\"deltas\":[{\"cls\":1,\"owner\":\"1\",\"asset\":\"a\\\"\\\\/"
              "\\u0001\x7f\xc3\xa9\\n\","
              "\"amt\":\"1\"}],\"meta\":{}}\n");
}

}  // namespace
}  // namespace harlune
