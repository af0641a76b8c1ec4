// Reading journal entries: forms, presence, value types, ranges, positions, nesting, ticks.
#include <gtest/gtest.h>

#include <string>

#include "core/json/json_write.hpp"
#include "core/records/delta_build.hpp"
#include "core/records/entry.hpp"

namespace harlune {
namespace {

// Gives "ok" on success and the full error text otherwise, so both outcomes compare as strings.
std::string err(std::string_view text) {
    auto r = entry_from_json(text);
    return r ? "ok" : r.error().text();
}

// On a failed read this records the failure but still returns a default Entry, so the caller's own
// checks run rather than dereferencing an error.
Entry ok(std::string_view text) {
    auto r = entry_from_json(text);
    EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().text());
    return r ? *r : Entry{};
}

// Same bracket builder as for intents, taking an int count.
std::string nested(int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') +
           std::string(static_cast<std::size_t>(levels), ']');
}

// The object-form fact up to its tick value; tests append a tick and then "}}", which closes the
// fact and then the entry.
constexpr const char* kFact = R"("fact":{"ns":"n","kind":"k","subject":"s","value":"v","tick":)";

// The array form lists kind, seq, deltas, aux, fact and meta in that order. Leaving out the last
// three, or giving null for them, leaves them empty in either form, and key order and surrounding
// white space do not matter.
TEST(EntryRead, MinimalObjectHasNoAuxFactOrMeta) {
    for (const char* t :
         {R"({"kind":3,"seq":7,"deltas":[]})",
          R"({"kind":3,"seq":7,"deltas":[],"aux":null,"fact":null,"meta":null})", R"([3,7,[]])",
          R"([3,7,[],null,null,null])", " \t{\"seq\":7,\"deltas\":[],\"kind\":3}\r\n "}) {
        Entry e = ok(t);
        EXPECT_EQ(e.kind, 3);
        EXPECT_EQ(e.seq, 7u);
        EXPECT_TRUE(e.deltas.empty());
        EXPECT_FALSE(e.aux.has_value());
        EXPECT_FALSE(e.fact.has_value());
        EXPECT_FALSE(e.meta.has_value());
    }
}

// A delta is an object or a four-element array of cls, owner, asset and amt. owner and amt stay
// decimal text, so an owner of 2^128-1 is kept whole. meta is held as a JSON value, and
// canonical_json prints its keys sorted.
TEST(EntryRead, FullObjectReadsEveryField) {
    Entry e = ok(R"({"kind":6,"seq":12,"deltas":[{"cls":1,"owner":"340282366920938463463374607431768211455",)"
                 R"("asset":"minecraft:nether_star","amt":"-5000"},[2,"9","harlune:k","5000"]],)"
                 R"("aux":{"orderId":"9","give":"a","want":"b","price":"1500"},"meta":{"ts":1,"h":"ab"}})");
    ASSERT_EQ(e.deltas.size(), 2u);
    EXPECT_EQ(e.deltas[0],
              (Delta{1, "340282366920938463463374607431768211455", "minecraft:nether_star", "-5000"}));
    EXPECT_EQ(e.deltas[1], (Delta{2, "9", "harlune:k", "5000"}));
    ASSERT_TRUE(e.aux.has_value());
    EXPECT_EQ(e.aux->order_id, "9");
    EXPECT_EQ(e.aux->price, "1500");
    EXPECT_EQ(canonical_json(*e.meta), R"({"h":"ab","ts":1})");
}

// An empty object or array still makes aux present, with every field unset. The array form fills
// order_id first, and null for a key leaves that field unset.
TEST(EntryRead, AuxIsPresentEvenWhenEmpty) {
    Entry a = ok(R"({"kind":4,"seq":1,"deltas":[],"aux":{}})");
    ASSERT_TRUE(a.aux.has_value());
    EXPECT_EQ(*a.aux, Aux{});
    Entry b = ok(R"({"kind":4,"seq":1,"deltas":[],"aux":[]})");
    ASSERT_TRUE(b.aux.has_value());
    EXPECT_EQ(*b.aux, Aux{});
    Entry c = ok(R"({"kind":4,"seq":1,"deltas":[],"aux":["17"]})");
    ASSERT_TRUE(c.aux.has_value());
    EXPECT_EQ(c.aux->order_id, "17");
    EXPECT_FALSE(c.aux->give.has_value());
    Entry d = ok(R"({"kind":4,"seq":1,"deltas":[],"aux":{"give":null,"want":"w"}})");
    EXPECT_FALSE(d.aux->give.has_value());
    EXPECT_EQ(d.aux->want, "w");
}

// Skipped keys may repeat and may nest 1000 levels, far past the limit for meta. Key matching is
// case-sensitive: "Seq" does not fill seq, so seq is reported missing at the closing brace, column
// 30.
TEST(EntryRead, UnknownKeysAreSkippedWhateverTheyHold) {
    Entry e =
        ok(R"({"x":1,"kind":3,"Seq":[1,{"a":null}],"x":2,"seq":7,"deltas":[],"deep":)" + nested(1000) + "}");
    EXPECT_EQ(e.seq, 7u);
    EXPECT_EQ(err(R"({"kind":3,"Seq":7,"deltas":[]})"), "missing field `seq` at line 1 column 30");
}

TEST(EntryRead, DataFaultsHaveTheirTextsAndPositions) {
    struct Case {
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {R"({"kind":3,"kind":3})", "duplicate field `kind` at line 1 column 16"},
        {"{\"kind\":3,\"kind\" \t :4}", "duplicate field `kind` at line 1 column 19"},
        {"{\"kind\":3,\"kind\"\n:4}", "duplicate field `kind` at line 2 column 0"},
        {R"({"kind":256,"seq":1,"deltas":[]})",
         "invalid value: integer `256`, expected u8 at line 1 column 11"},
        {R"({"kind":-1,"seq":1,"deltas":[]})",
         "invalid value: integer `-1`, expected u8 at line 1 column 10"},
        {R"({"kind":1.0,"seq":1,"deltas":[]})",
         "invalid type: floating point `1.0`, expected u8 at line 1 column 11"},
        {R"({"kind":"3","seq":1,"deltas":[]})",
         "invalid type: string \"3\", expected u8 at line 1 column 11"},
        {R"({"kind":true,"seq":1,"deltas":[]})",
         "invalid type: boolean `true`, expected u8 at line 1 column 12"},
        {R"({"kind":null,"seq":1,"deltas":[]})", "invalid type: null, expected u8 at line 1 column 12"},
        {R"({"kind": [1],"seq":1,"deltas":[]})", "invalid type: sequence, expected u8 at line 1 column 9"},
        {R"({"kind":{},"seq":1,"deltas":[]})", "invalid type: map, expected u8 at line 1 column 8"},
        {R"({"kind":3,"seq":18446744073709551616,"deltas":[]})",
         "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 36"},
        {R"({"kind":3,"seq":-0,"deltas":[]})",
         "invalid type: floating point `-0.0`, expected u64 at line 1 column 18"},
        {R"({"kind":3,"seq":5.0,"deltas":[]})",
         "invalid type: floating point `5.0`, expected u64 at line 1 column 19"},
        {R"({"kind":3,"seq":1e3,"deltas":[]})",
         "invalid type: floating point `1000.0`, expected u64 at line 1 column 19"},
        {R"({"kind":3,"seq":-9223372036854775808,"deltas":[]})",
         "invalid value: integer `-9223372036854775808`, expected u64 at line 1 column 36"},
        {R"({"kind":3,"seq":1,"deltas":{}})", "invalid type: map, expected a sequence at line 1 column 27"},
        {R"({"kind":3,"seq":1,"deltas":"x"})",
         "invalid type: string \"x\", expected a sequence at line 1 column 30"},
        {R"({"kind":3,"seq":1,"deltas":[5]})",
         "invalid type: integer `5`, expected struct Delta at line 1 column 29"},
        {R"({"kind":3,"seq":1,"deltas":[{"cls":1,"owner":"o","asset":"a","amt":-5}]})",
         "invalid type: integer `-5`, expected a string at line 1 column 69"},
        {R"({"kind":3,"seq":1,"deltas":[{"cls":1,"owner":"o","asset":"a"}  ]})",
         "missing field `amt` at line 1 column 61"},
        {R"({"kind":3,"seq":1,"deltas":[[1,"o","a"]]})",
         "invalid length 3, expected struct Delta with 4 elements at line 1 column 39"},
        {R"({"kind":3,"seq":1,"deltas":[],"aux":5})",
         "invalid type: integer `5`, expected struct Aux at line 1 column 37"},
        {R"({"kind":3,"seq":1,"deltas":[],"aux":{"orderId":7}})",
         "invalid type: integer `7`, expected a string at line 1 column 48"},
        {R"({"kind":3,"seq":1,"deltas":[],"aux":["1","2","3","4","5"]})",
         "trailing characters at line 1 column 54"},
        {R"({"kind":3,"seq":1,"deltas":[],"fact":["n","k","s","v"]})",
         "invalid length 4, expected struct Fact with 5 elements at line 1 column 54"},
        {R"({"kind":3,"seq":1,"deltas":[],"fact":{"ns":"n"}})", "missing field `kind` at line 1 column 47"},
        {"{\"kind\":3,\n\"seq\":1}", "missing field `deltas` at line 2 column 8"},
        {"[3,7]", "invalid length 2, expected struct Entry with 6 elements at line 1 column 5"},
        {"[3,\n7\n]", "invalid length 2, expected struct Entry with 6 elements at line 3 column 1"},
        {"[]", "invalid length 0, expected struct Entry with 6 elements at line 1 column 2"},
        {"[3,7,[],null,null,null,null]", "trailing characters at line 1 column 24"},
        {"5", "invalid type: integer `5`, expected struct Entry at line 1 column 1"},
        {" \"x\" ", "invalid type: string \"x\", expected struct Entry at line 1 column 4"},
        {"null", "invalid type: null, expected struct Entry at line 1 column 4"},
        {"{\"kind\":3,\"seq\":7,\"deltas\":[]}{}", "trailing characters at line 1 column 31"},
    };
    // Each text must fail with exactly this message, or err returns "ok" and the comparison fails.
    for (const auto& c : cases) EXPECT_EQ(err(c.text), c.error) << c.text;
}

// The ends of both ranges are accepted: kind 255 and 0 as u8, and seq 18446744073709551615 as u64.
TEST(EntryRead, UnsignedEdgeValues) {
    EXPECT_EQ(ok(R"({"kind":255,"seq":18446744073709551615,"deltas":[]})").seq, 18446744073709551615u);
    EXPECT_EQ(ok(R"({"kind":0,"seq":0,"deltas":[]})").kind, 0);
}

// Escapes are decoded, but the texts are not normalised: "+007" stays "+007".
TEST(EntryRead, DeltaTextsAreKeptAsWritten) {
    Entry e = ok(R"({"kind":3,"seq":1,"deltas":[{"cls":1,"owner":"abc","asset":"\u00e9\n","amt":"+007"}]})");
    EXPECT_EQ(e.deltas[0].owner, "abc");
    EXPECT_EQ(e.deltas[0].asset, "\xc3\xa9\n");
    EXPECT_EQ(e.deltas[0].amt, "+007");
}

// A JSON integer gives a number tick and a JSON string a text tick, so 5 and "5" compare unequal.
// The array-form fact reads its last element the same way.
TEST(EntryRead, TickIsNumberOrTextByJsonType) {
    Entry n = ok(std::string(R"({"kind":9,"seq":1,"deltas":[],)") + kFact + "5}}");
    EXPECT_EQ(n.fact->tick, Tick::number(5));
    Entry t = ok(std::string(R"({"kind":9,"seq":1,"deltas":[],)") + kFact + "\"5\"}}");
    EXPECT_EQ(t.fact->tick, Tick::text("5"));
    EXPECT_NE(n.fact->tick, t.fact->tick);
    Entry m = ok(std::string(R"({"kind":9,"seq":1,"deltas":[],)") + kFact + "18446744073709551615}}");
    EXPECT_EQ(m.fact->tick, Tick::number(18446744073709551615u));
    Entry a = ok(R"({"kind":9,"seq":1,"deltas":[],"fact":["n","k","s","v",3]})");
    EXPECT_EQ(a.fact->tick, Tick::number(3));
}

// Any tick that is neither a u64 integer nor a string fails as matching no Tick variant.
TEST(EntryRead, OtherTicksFailAtTheFactsEnd) {
    const std::string head = std::string(R"({"kind":9,"seq":1,"deltas":[],)") + kFact;
    const std::string msg = "data did not match any variant of untagged enum Tick at line 1 column ";
    // The tick is the fact's last member: the position is the fact's closing brace.
    for (const char* tick : {"-5", "5.5", "1.0", "true", "null", "[]", "{}", "18446744073709551616"}) {
        // The trailing " }}" puts the fact's closing brace at text.size() - 1, counting columns
        // from 1.
        std::string text = head + tick + " }}";
        EXPECT_EQ(err(text), msg + std::to_string(text.size() - 1)) << tick;
    }
    // A member after the tick: the position is the last byte of the tick or of the white space after it.
    std::string text = R"({"kind":9,"seq":1,"deltas":[],"fact":{"tick":-5  ,"ns":"n"}})";
    // In this text the tick -5 takes bytes 46 to 47 and the two spaces 48 to 49, so column 49 is
    // the last byte before the comma.
    EXPECT_EQ(err(text), msg + "49");
    // Here the tick is the array's last element, so the column is the closing bracket at 59.
    EXPECT_EQ(err(R"({"kind":9,"seq":1,"deltas":[],"fact":["n","k","s","v",true]})"), msg + "59");
    // The same in the array form with an element after the tick: not the comma.
    EXPECT_EQ(err(R"({"kind":9,"seq":1,"deltas":[],"fact":["a","b","c","d",5.5,1]})"), msg + "57");
    EXPECT_EQ(err(R"({"kind":9,"seq":1,"deltas":[],"fact":["a","b","c","d",5.5 , 1]})"), msg + "58");
    // A syntax fault inside the tick is reported where it is.
    EXPECT_EQ(err(head + "[1,]}}"), "trailing comma at line 1 column " + std::to_string(head.size() + 4));
}

// Number kinds are kept, so 1 stays an integer and 1.5 a float. A repeated key in meta keeps its
// last value, -2 being replaced by 3, whereas repeated entry fields are an error. meta need not be
// an object.
TEST(EntryRead, MetaKeepsNumberKindsAndLastDuplicate) {
    Entry e = ok(R"({"kind":3,"seq":1,"deltas":[],"meta":{"b":1,"a":-2,"c":1.5,"a":3,"d":"\u0041"}})");
    EXPECT_EQ(canonical_json(*e.meta), R"({"a":3,"b":1,"c":1.5,"d":"A"})");
    Entry s = ok(R"({"kind":3,"seq":1,"deltas":[],"meta":"x"})");
    EXPECT_EQ(*s.meta, JsonValue("x"));
}

// The limit refuses the 128th level of nesting.
TEST(EntryRead, NestingStopsAtTheHundredTwentyEighthLevel) {
    // The entry object is the first level: 126 arrays inside meta make 127 levels.
    std::string ok_text = R"({"kind":3,"seq":1,"deltas":[],"meta":)" + nested(126) + "}";
    EXPECT_EQ(err(ok_text), "ok");
    // The meta prefix is 37 bytes, so the refused 127th bracket of meta is at column 164.
    std::string deep = R"({"kind":3,"seq":1,"deltas":[],"meta":)" + nested(127) + "}";
    // The 127th opening bracket of meta is refused.
    EXPECT_EQ(err(deep), "recursion limit exceeded at line 1 column " + std::to_string(37 + 127));
    // A free JSON value: 127 levels read, the 128th opening bracket is refused.
    EXPECT_TRUE(parse_json_value(nested(127)).has_value());
    // 128 arrays reach the 128th level, refused at column 128.
    auto r = parse_json_value(nested(128));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "recursion limit exceeded at line 1 column 128");
}

// make_delta turns an unsigned owner and a signed amount into decimal text. At the 128-bit
// extremes the texts parse back to the same values.
TEST(EntryRead, DeltaBuiltFromNumbersReadsBack) {
    Delta d = make_delta(1, 0, "minecraft:nether_star", -5000);
    EXPECT_EQ(d, (Delta{1, "0", "minecraft:nether_star", "-5000"}));
    EXPECT_EQ(make_delta(2, 7, "x", 0).amt, "0");
    Delta big = make_delta(5, kU128Max, "a", kI128Min);
    EXPECT_EQ(big.owner, "340282366920938463463374607431768211455");
    EXPECT_EQ(big.amt, "-170141183460469231731687303715884105728");
    EXPECT_EQ(parse_amount(big.amt), kI128Min);
    EXPECT_EQ(parse_unsigned_decimal(big.owner), kU128Max);
    EXPECT_EQ(make_delta(1, 1, "a", kI128Max).amt, "170141183460469231731687303715884105727");
}

// parse_amount takes at most one leading sign and then digits only, with leading zeros allowed and
// -0 reading as 0. The bad list shows that empty text, white space, separators, decimal points,
// double signs, hex and anything past the i128 range are refused.
TEST(EntryRead, AmountTextsReadOnlyAsPlainSignedDecimals) {
    EXPECT_EQ(parse_amount("42"), i128{42});
    EXPECT_EQ(parse_amount("+42"), i128{42});
    EXPECT_EQ(parse_amount("0042"), i128{42});
    EXPECT_EQ(parse_amount("-42"), i128{-42});
    EXPECT_EQ(parse_amount("-0"), i128{0});
    EXPECT_EQ(parse_amount("170141183460469231731687303715884105727"), kI128Max);
    for (const char* bad :
         {"", "+", "-", " 42", "42 ", "4_2", "4.2", "--42", "+-42", "170141183460469231731687303715884105728",
          "-170141183460469231731687303715884105729", "0x10"})
        EXPECT_FALSE(parse_amount(bad).has_value()) << bad;
}

// A plus sign and leading zeros are allowed, but any minus is refused, -0 included. The optional
// second argument caps the value: with UINT64_MAX, 18446744073709551615 passes and
// 18446744073709551616 fails.
TEST(EntryRead, UnsignedDecimalTextsFollowTheOwnerRule) {
    EXPECT_EQ(parse_unsigned_decimal("+5"), u128{5});
    EXPECT_EQ(parse_unsigned_decimal("007"), u128{7});
    EXPECT_EQ(parse_unsigned_decimal("18446744073709551615", UINT64_MAX), u128{UINT64_MAX});
    EXPECT_FALSE(parse_unsigned_decimal("18446744073709551616", UINT64_MAX).has_value());
    for (const char* bad : {"", "+", "-1", "-0", "340282366920938463463374607431768211456", "1 ", "a"})
        EXPECT_FALSE(parse_unsigned_decimal(bad).has_value()) << bad;
    // Formatting gives plain decimals with no sign for zero and a minus for negatives.
    EXPECT_EQ(u128_to_decimal(0), "0");
    EXPECT_EQ(i128_to_decimal(-1), "-1");
}

}  // namespace
}  // namespace harlune
