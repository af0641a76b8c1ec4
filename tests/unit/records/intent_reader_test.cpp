/*
 * Checks intent_from_json, which reads an Intent from JSON either as an object tagged by a "type"
 * member or as an array whose first element is the tag and whose later elements fill the variant's
 * fields in order. Successful reads are compared with variants built directly. Failures are
 * compared as exact error texts: faults met while finding the tag carry a line and column, and
 * faults in the fields afterwards carry none. Further tests pin the nesting limit, the separate
 * parts of the error value, and intent_type_name. read_error turns either outcome into one string,
 * so the failure tables compare with a single EXPECT_EQ.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/records/intent.hpp"

namespace harlune {
namespace {

using I = Intent;
// An empty optional, used wherever an expected variant has no item text.
const std::optional<std::string> kNone;
// The list that ends every unknown-variant message: twelve tags, in the same order as the names
// table in the last test.
const std::string kTypes =
    "one of `deposit`, `redeem`, `pay`, `offer`, `fill`, `cancel`, `taint`, `balance`, `orders`, `k_mint`, "
    "`k_burn`, `attest`";

// On an unexpected success this returns "(read as <name>)" instead of touching r.error(), so a
// mismatch shows which variant was read.
std::string read_error(std::string_view body) {
    auto r = intent_from_json(body);
    if (r.has_value()) return "(read as " + std::string(intent_type_name(*r)) + ")";
    return r.error().text();
}

// One successful case: the body text and the Intent it must compare equal to.
struct Reads {
    std::string body;
    Intent want;
};

// In the array form the elements after the tag map to the fields in declaration order, so
// ["deposit","p",2,3,"m:x",4] gives player p, dia 2, nsc 3, item m:x and count 4. The redeem
// object leaves dia out and still reads 0. The cancel object puts "type" last, so member order
// does not matter. The attest tick of 18446744073709551615 shows the full u64 range is kept.
TEST(IntentFromJson, ReadsEveryVariantInBothShapes) {
    const Reads cases[] = {
        {R"({"type":"deposit","player":"p","dia":2,"nsc":3,"item":"m:x","count":4})",
         {I::Deposit{"p", 2, 3, "m:x", 4}}},
        {R"(["deposit","p",2,3,"m:x",4])", {I::Deposit{"p", 2, 3, "m:x", 4}}},
        {R"({"type":"redeem","player":"p","nsc":1})", {I::Redeem{"p", 0, 1, kNone, 0}}},
        {R"(["redeem","p",0,1])", {I::Redeem{"p", 0, 1, kNone, 0}}},
        {R"({"type":"pay","from":"a","to":"b","asset":2,"milli":5,"item":null})",
         {I::Pay{"a", "b", 2, 5, kNone}}},
        {R"(["pay","a","b",1,5,"m:y"])", {I::Pay{"a", "b", 1, 5, "m:y"}}},
        {R"({"type":"offer","player":"p","give":1,"want":2,"price":3,"milli":4,"order_id":9,"give_item":"g:i","want_item":"w:i"})",
         {I::Offer{"p", 1, 2, 3, 4, 9, "g:i", "w:i"}}},
        {R"(["offer","p",1,2,3,4,9,"g:i","w:i"])", {I::Offer{"p", 1, 2, 3, 4, 9, "g:i", "w:i"}}},
        {R"({"type":"fill","player":"p","order_id":7,"milli":8})", {I::Fill{"p", 7, 8}}},
        {R"(["fill","p",7,8])", {I::Fill{"p", 7, 8}}},
        {R"({"order_id":7,"player":"p","type":"cancel"})", {I::Cancel{"p", 7}}},
        {R"(["cancel","p",7])", {I::Cancel{"p", 7}}},
        {R"({"type":"taint","player":"p","asset":1,"milli":5,"reason":"dup\n"})",
         {I::Taint{"p", 1, 5, "dup\n"}}},
        {R"(["taint","p",1,5,"r"])", {I::Taint{"p", 1, 5, "r"}}},
        {R"({"type":"balance","player":"p"})", {I::Balance{"p"}}},
        {R"(["balance","p"])", {I::Balance{"p"}}},
        {R"({"type":"orders"})", {I::Orders{}}},
        {R"(["orders"])", {I::Orders{}}},
        {R"({"type":"k_mint","player":"p","units":1500})", {I::KMint{"p", 1500}}},
        {R"(["k_mint","p",1500])", {I::KMint{"p", 1500}}},
        {R"({"type":"k_burn","player":"p","units":7})", {I::KBurn{"p", 7}}},
        {R"(["k_burn","p",7])", {I::KBurn{"p", 7}}},
        {R"({"type":"attest","ns":"n","kind":"k","subject":"s","value":"v","tick":18446744073709551615})",
         {I::Attest{"n", "k", "s", "v", UINT64_MAX}}},
        {R"(["attest","n","k","s","v",0])", {I::Attest{"n", "k", "s", "v", 0}}},
    };
    // ASSERT stops the case before *r would be taken on an error result; the body is printed with
    // each failure to name the case.
    for (const auto& c : cases) {
        auto r = intent_from_json(c.body);
        ASSERT_TRUE(r.has_value()) << c.body << ": " << r.error().text();
        EXPECT_EQ(*r, c.want) << c.body;
    }
}

// Fields left out read as 0 or as no text, and null counts as absent for the optional texts and
// order_id. A short array leaves the trailing fields at their defaults: ["offer","p",0,1,2,3]
// fills give 0, want 1, price 2 and milli 3 and no order id. Nulls hold places so that a later
// field such as want_item can still be set.
TEST(IntentFromJson, FieldDefaultsAndNulls) {
    const Reads cases[] = {
        // "type" last; asset defaults to 0, item absent.
        {R"({"milli":5,"to":"b","from":"a","type":"pay"})", {I::Pay{"a", "b", 0, 5, kNone}}},
        {R"({"type":"deposit","player":"p"})", {I::Deposit{"p", 0, 0, kNone, 0}}},
        {R"({"type":"deposit","player":"p","item":null})", {I::Deposit{"p", 0, 0, kNone, 0}}},
        {R"(["deposit","p"])", {I::Deposit{"p", 0, 0, kNone, 0}}},
        {R"({"type":"offer","player":"p","price":1,"milli":2,"order_id":null})",
         {I::Offer{"p", 0, 0, 1, 2, std::nullopt, kNone, kNone}}},
        {R"(["offer","p",0,1,2,3])", {I::Offer{"p", 0, 1, 2, 3, std::nullopt, kNone, kNone}}},
        {R"(["offer","p",0,1,2,3,null])", {I::Offer{"p", 0, 1, 2, 3, std::nullopt, kNone, kNone}}},
        {R"(["offer","p",0,1,2,3,null,null,"w:x"])", {I::Offer{"p", 0, 1, 2, 3, std::nullopt, kNone, "w:x"}}},
        {R"({"type":"pay","from":"a","to":"b","milli":18446744073709551615,"asset":255})",
         {I::Pay{"a", "b", 255, UINT64_MAX, kNone}}},
        // Members that are no field of the variant are skipped, also when repeated.
        {R"({"player":"x","type":"orders","a":1,"a":[1,{"b":2,"b":3}],"player":5})", {I::Orders{}}},
        {R"({"type":"balance","player":"p","extra":null,"extra":{}})", {I::Balance{"p"}}},
        // The tag written with an escape is the tag; keys and texts are decoded.
        {R"({"typ\u0065":"orders"})", {I::Orders{}}},
        {R"({"\u0074ype":"balance","pl\u0061yer":"\u00e9\ud83d\ude00"})",
         {I::Balance{"\xC3\xA9\xF0\x9F\x98\x80"}}},
        // White space anywhere, and after the body.
        {" \t{ \"type\" : \"balance\" ,\r\n \"player\" : \"p\" } \r\n\t", {I::Balance{"p"}}},
        {R"([ "orders" ])", {I::Orders{}}},
    };
    // The same check as in the table above: stop on a failed read, then compare the whole variant.
    for (const auto& c : cases) {
        auto r = intent_from_json(c.body);
        ASSERT_TRUE(r.has_value()) << c.body << ": " << r.error().text();
        EXPECT_EQ(*r, c.want) << c.body;
    }
}

// One failing case: the body and the exact text that read_error must return.
struct Fails {
    std::string body;
    std::string text;
};

// The tag phase reports positions as 1-based columns. For a scalar the column is its last byte:
// "-1.5" gives 4, and "pay" with its quotes gives 5. A missing tag sits at the closing brace:
// {"player":"p"} is 14 bytes, so column 14. In {"type":"nope","type":"pay"} the unknown text ends
// at byte 14 and is reported there, before the second tag is reached. The surrogate cases fail
// even inside members the variant ignores, and an empty body reports column 0.
TEST(IntentFromJson, TagPhaseFaultsCarryTheirPosition) {
    const Fails cases[] = {
        // Not an object or array: the last byte of the value.
        {R"("pay")",
         R"(invalid type: string "pay", expected internally tagged enum Intent at line 1 column 5)"},
        {"5", "invalid type: integer `5`, expected internally tagged enum Intent at line 1 column 1"},
        {"-1.5",
         "invalid type: floating point `-1.5`, expected internally tagged enum Intent at line 1 column 4"},
        {"true", "invalid type: boolean `true`, expected internally tagged enum Intent at line 1 column 4"},
        {"false", "invalid type: boolean `false`, expected internally tagged enum Intent at line 1 column 5"},
        {"null", "invalid type: null, expected internally tagged enum Intent at line 1 column 4"},
        // No tag.
        {"{}", "missing field `type` at line 1 column 2"},
        {"[]", "missing field `type` at line 1 column 2"},
        {R"({"Type":"orders"})", "missing field `type` at line 1 column 17"},
        {R"({"player":"p"})", "missing field `type` at line 1 column 14"},
        // A second tag: at the closing quote of its key, or the white space after it.
        {R"({"type":"pay","type":"pay"})", "duplicate field `type` at line 1 column 20"},
        {R"({"type":"pay","type" :"pay"})", "duplicate field `type` at line 1 column 21"},
        {R"({"type":"orders","t\u0079pe":5})", "duplicate field `type` at line 1 column 28"},
        // An unknown tag comes first and sits at the closing quote of its text.
        {R"({"type":"nope","type":"pay"})",
         "unknown variant `nope`, expected " + kTypes + " at line 1 column 14"},
        {R"({"type":"Pay"})", "unknown variant `Pay`, expected " + kTypes + " at line 1 column 13"},
        {R"({"type":"pay "})", "unknown variant `pay `, expected " + kTypes + " at line 1 column 14"},
        {R"({"a":1,"type":"p\u0061x"})",
         "unknown variant `pax`, expected " + kTypes + " at line 1 column 24"},
        {R"(["Orders"])", "unknown variant `Orders`, expected " + kTypes + " at line 1 column 9"},
        // A tag that is no string.
        {R"({"type":null})", "invalid type: null, expected variant identifier at line 1 column 12"},
        {R"({"type":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
        {R"({"type":[1]})", "invalid type: sequence, expected variant identifier at line 1 column 8"},
        {R"({"type": {}})", "invalid type: map, expected variant identifier at line 1 column 9"},
        {"[5]", "invalid type: integer `5`, expected variant identifier at line 1 column 2"},
        {"[true,1]", "invalid type: boolean `true`, expected variant identifier at line 1 column 5"},
        // Syntax.
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"type":"orders"} x)", "trailing characters at line 1 column 19"},
        {R"({"type":"orders",})", "trailing comma at line 1 column 18"},
        {R"(["orders",])", "trailing comma at line 1 column 11"},
        {R"({"type":"orders")", "EOF while parsing an object at line 1 column 16"},
        {R"({"type":"orders","x":tru})", "expected ident at line 1 column 25"},
        // Surrogate escapes anywhere in the body, also in members that are no field.
        {R"({"type":"orders","x":"\ud800"})", "unexpected end of hex escape at line 1 column 29"},
        {R"({"type":"orders","x":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 28"},
        {R"({"type":"orders","x":"\ud800\u0041"})",
         "lone leading surrogate in hex escape at line 1 column 34"},
        {R"({"\udc00":1,"type":"orders"})", "lone leading surrogate in hex escape at line 1 column 8"},
        {R"(["orders",["\udfff"]])", "lone leading surrogate in hex escape at line 1 column 18"},
    };
    // Each case must fail with exactly the expected text, position suffix included.
    for (const auto& c : cases) EXPECT_EQ(read_error(c.body), c.text) << c.body;
}

// Once the tag is known, field faults come without a position. A u64 field takes only plain
// non-negative integers: 5.0, -0 and 1e3 are read as floating point, and 18446744073709551616
// overflows into one. A negative integer is an invalid value rather than an invalid type. asset is
// a u8, so 256 is refused. A short array names the variant and its field count. A long one reports
// how many elements were expected, for example 5 for deposit.
TEST(IntentFromJson, FieldPhaseFaultsHaveNoPosition) {
    const Fails cases[] = {
        {R"({"type":"pay"})", "missing field `from`"},
        {R"({"type":"pay","from":"a","to":"b"})", "missing field `milli`"},
        {R"({"type":"taint","player":"p","milli":1,"reason":"r"})", "missing field `asset`"},
        {R"({"type":"pay","from":"a","to":"b","milli":"5"})", R"(invalid type: string "5", expected u64)"},
        {R"({"type":"pay","from":"a","to":"b","milli":5.0})",
         "invalid type: floating point `5.0`, expected u64"},
        {R"({"type":"pay","from":"a","to":"b","milli":-0})",
         "invalid type: floating point `-0.0`, expected u64"},
        {R"({"type":"pay","from":"a","to":"b","milli":1e3})",
         "invalid type: floating point `1000.0`, expected u64"},
        {R"({"type":"pay","from":"a","to":"b","milli":18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        {R"({"type":"pay","from":"a","to":"b","milli":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"type":"pay","from":"a","to":"b","milli":true})", "invalid type: boolean `true`, expected u64"},
        {R"({"type":"pay","from":"a","to":"b","milli":[]})", "invalid type: sequence, expected u64"},
        {R"({"type":"pay","from":"a","to":"b","milli":{}})", "invalid type: map, expected u64"},
        {R"({"type":"pay","from":"a","to":"b","milli":1,"asset":256})",
         "invalid value: integer `256`, expected u8"},
        {R"({"type":"pay","from":"a","to":"b","milli":1,"asset":-1})",
         "invalid value: integer `-1`, expected u8"},
        {R"({"type":"pay","from":"a","to":"b","milli":1,"asset":null})", "invalid type: null, expected u8"},
        {R"({"type":"pay","from":"a","to":"b","milli":1,"item":5})",
         "invalid type: integer `5`, expected a string"},
        {R"({"type":"pay","from":null,"to":"b","milli":1})", "invalid type: null, expected a string"},
        {R"({"type":"pay","from":"a\"b","to":7,"milli":1})", "invalid type: integer `7`, expected a string"},
        {R"({"type":"deposit","player":"p","dia":null})", "invalid type: null, expected u64"},
        {R"({"type":"fill","player":"p","order_id":null,"milli":1})", "invalid type: null, expected u64"},
        {R"({"type":"cancel","player":"p","order_id":null})", "invalid type: null, expected u64"},
        {R"({"type":"attest","ns":"n","kind":"k","subject":"s","value":"v","tick":"5"})",
         R"(invalid type: string "5", expected u64)"},
        {R"({"type":"balance","player":{"a":1}})", "invalid type: map, expected a string"},
        // A field given twice, even with equal values; its second value is not looked at.
        {R"({"type":"pay","milli":5,"from":"a","to":"b","milli":5})", "duplicate field `milli`"},
        {R"({"type":"pay","milli":5,"from":"a","to":"b","milli":"x"})", "duplicate field `milli`"},
        // The first fault in member order wins.
        {R"({"type":"pay","milli":"x","from":5})", R"(invalid type: string "x", expected u64)"},
        // Array form.
        {R"(["pay","a","b"])", "invalid length 3, expected struct variant Intent::Pay with 5 elements"},
        {R"(["pay","a"])", "invalid length 1, expected struct variant Intent::Pay with 5 elements"},
        {R"(["deposit","p",1,2,null,3,4])", "invalid length 6, expected 5 elements in sequence"},
        {R"(["balance"])", "invalid length 0, expected struct variant Intent::Balance with 1 element"},
        {R"(["balance","p","q"])", "invalid length 2, expected 1 element in sequence"},
        {R"(["orders",1])", "invalid length 1, expected 0 elements in sequence"},
        {R"(["offer","p",0,1])", "invalid length 3, expected struct variant Intent::Offer with 8 elements"},
        {R"(["offer","p",0,1,2,3,null,null,null,null])", "invalid length 9, expected 8 elements in sequence"},
        {R"(["deposit","p",null])", "invalid type: null, expected u64"},
        {R"(["attest","n","k","s","v","7"])", R"(invalid type: string "7", expected u64)"},
        {R"(["fill","p",1.5,1])", "invalid type: floating point `1.5`, expected u64"},
        // A bad element is met before the length is judged.
        {R"(["balance",5,"q"])", "invalid type: integer `5`, expected a string"},
    };
    // Each case must fail with exactly the expected message and no position.
    for (const auto& c : cases) EXPECT_EQ(read_error(c.body), c.text) << c.body;
}

// Builds levels brackets that open and then close, so nested(2) is "[[]]".
std::string nested(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

// The enclosing body is the first level. With the object plus 126 arrays there are 127 levels, and
// the member is read and then dropped as no field. One more array is the 128th level and is
// refused, although the member would be ignored.
TEST(IntentFromJson, NestingCountsTheBodyAndEveryStoredMember) {
    const std::string prefix = R"({"type":"orders","x":)";
    // 127 levels with the body: read, and ignored as no field of the variant.
    EXPECT_TRUE(intent_from_json(prefix + nested(126) + "}").has_value());
    // The 127th opening bracket follows the prefix, so it sits at column prefix.size() + 127.
    EXPECT_EQ(read_error(prefix + nested(127) + "}"),
              "recursion limit exceeded at line 1 column " + std::to_string(prefix.size() + 127));
    // The array form counts alike.
    EXPECT_EQ(read_error(R"(["orders",)" + nested(126) + "]"),
              "invalid length 1, expected 0 elements in sequence");
    // The prefix ["balance", is 11 bytes, so the refused bracket is at column 138.
    EXPECT_EQ(read_error(R"(["balance",)" + nested(127) + "]"),
              "recursion limit exceeded at line 1 column " + std::to_string(11 + 127));
    // At 126 levels the depth passes and the element reaches the field check, which wants a string
    // for player.
    EXPECT_EQ(read_error(R"(["balance",)" + nested(126) + "]"), "invalid type: sequence, expected a string");
    // Objects count like arrays.
    std::string objects;
    // Opens 126 objects, each holding the next under key "a", with 1 as the innermost value.
    for (int i = 0; i < 126; ++i) objects += R"({"a":)";
    objects += "1" + std::string(126, '}');
    // 126 objects inside the body make 127 levels, the same count that passes for arrays.
    EXPECT_TRUE(intent_from_json(prefix + objects + "}").has_value());
}

// The error keeps message, has_position, line and column apart. text() appends " at line L column
// C" only when has_position is set, as the earlier tables show.
TEST(IntentFromJson, DisplayFormJoinsMessageAndPosition) {
    auto r = intent_from_json("{}");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "missing field `type`");
    EXPECT_TRUE(r.error().has_position);
    EXPECT_EQ(r.error().line, 1u);
    EXPECT_EQ(r.error().column, 2u);
    auto f = intent_from_json(R"({"type":"pay"})");
    ASSERT_FALSE(f.has_value());
    EXPECT_FALSE(f.error().has_position);
    EXPECT_EQ(f.error().text(), "missing field `from`");
}

// Each body holds only the tag. A variant that needs no field reads, and then intent_type_name
// must give back the same tag. Any other variant must fail with a message that starts with
// "missing field", which rfind with position 0 tests as a prefix.
TEST(IntentFromJson, TypeNamesFollowTheVariantOrder) {
    const char* names[] = {"deposit", "redeem",  "pay",    "offer",  "fill",   "cancel",
                           "taint",   "balance", "orders", "k_mint", "k_burn", "attest"};
    for (const char* n : names) {
        std::string body = std::string(R"({"type":")") + n + R"("})";
        auto r = intent_from_json(body);
        if (r.has_value()) {
            // The tag the body was written with must be the name reported for the variant read.
            EXPECT_EQ(intent_type_name(*r), n);
        } else {
            // rfind(..., 0) returns 0 only when the text starts with the prefix, so a failure from
            // any other cause is caught.
            EXPECT_EQ(r.error().text().rfind("missing field", 0), 0u) << body << ": " << r.error().text();
        }
    }
}

}  // namespace
}  // namespace harlune
