// Compact writing: string escaping, numbers, canonical member order; and the dynamic value.
#include "core/json/json_write.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/json/json_messages.hpp"

namespace harlune {
namespace {

std::string str(std::string_view s) {
    std::string out;
    append_json_string(out, s);
    return out;
}

std::string dbl(double v) {
    std::string out;
    append_json_double(out, v);
    return out;
}

TEST(JsonWrite, StringsEscapeOnlyQuotesBackslashesAndControls) {
    EXPECT_EQ(str("plain"), "\"plain\"");
    EXPECT_EQ(str("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(str("\b\t\n\f\r"), "\"\\b\\t\\n\\f\\r\"");
    // The explicit length is needed because the text starts with a NUL byte.
    EXPECT_EQ(str(std::string_view("\x00\x01\x1f\x0b", 4)), "\"\\u0000\\u0001\\u001f\\u000b\"");
    EXPECT_EQ(str("/\x7f\xc3\xa9\xf0\x9f\x98\x80"), "\"/\x7f\xc3\xa9\xf0\x9f\x98\x80\"");
    EXPECT_EQ(str(""), "\"\"");
}

TEST(JsonWrite, IntegersArePlainDecimal) {
    std::string out;
    // These are the extremes: the u64 maximum and the i64 minimum.
    append_json_u64(out, 18446744073709551615u);
    out.push_back(' ');
    append_json_i64(out, std::numeric_limits<std::int64_t>::min());
    out.push_back(' ');
    append_json_u64(out, 0);
    EXPECT_EQ(out, "18446744073709551615 -9223372036854775808 0");
}

// Integral values keep ".0". From 0.00001 up to 1e15 the text is plain. 1e-6 and smaller switch to
// an exponent, and so does 1e16, which also gets a "+". The loop parses each text back and
// requires the same double.
TEST(JsonWrite, DoublesAreShortestRoundTripText) {
    struct Case {
        double v;
        const char* text;
    };
    const Case cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {64.0, "64.0"},
        {2.5, "2.5"},
        {0.001, "0.001"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {5e-7, "5e-7"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {18446744073709551616.0, "1.8446744073709552e+19"},
        {18446744073709551.615, "1.844674407370955e+16"},
        {-1.5, "-1.5"},
        {0.1, "0.1"},
        {123456.789, "123456.789"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {5e-324, "5e-324"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dbl(c.v), c.text);
        auto back = parse_json_value(c.text);
        ASSERT_TRUE(back.has_value()) << c.text;
        EXPECT_EQ(back->as_double(), c.v) << c.text;
    }
    // NaN and infinity are written as null, which cannot read back as a double, so they are tested
    // outside the loop.
    EXPECT_EQ(dbl(std::nan("")), "null");
    EXPECT_EQ(dbl(std::numeric_limits<double>::infinity()), "null");
}

// Message text differs from written JSON: the exponent has no "+" (1e16, not 1e+16), while
// integral values still keep ".0".
TEST(JsonWrite, FloatsInMessagesHaveNoPlusInTheExponent) {
    EXPECT_EQ(unexpected_float(5.0), "floating point `5.0`");
    EXPECT_EQ(unexpected_float(1.5), "floating point `1.5`");
    EXPECT_EQ(unexpected_float(1e16), "floating point `1e16`");
    EXPECT_EQ(unexpected_float(-1e-7), "floating point `-1e-7`");
    EXPECT_EQ(unexpected_float(18446744073709551616.0), "floating point `1.8446744073709552e19`");
}

// Sorting is by raw bytes, so uppercase Z (0x5A) comes before a, B comes before b, and the key
// starting with byte 0xC3 comes after every ASCII key. Nested objects are sorted too, and
// whitespace is dropped.
TEST(JsonWrite, CanonicalFormSortsMembersByKeyBytes) {
    auto v = parse_json_value(
        R"( { "ts" : 5, "h" : "x", "a" : [3, {"z":null, "B":true, "b":false}], "\u00e9":1, "Z":-1 } )");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(canonical_json(*v),
              "{\"Z\":-1,\"a\":[3,{\"B\":true,\"b\":false,\"z\":null}],\"h\":\"x\",\"ts\":5,\"\xc3\xa9\":1}");
    EXPECT_EQ(canonical_json(JsonValue::object()), "{}");
    EXPECT_EQ(canonical_json(JsonValue::array()), "[]");
}

// The input is already canonical, so writing returns the same text, and parsing that text gives an
// equal value.
TEST(JsonWrite, WrittenTextReadsBackAsTheSameValue) {
    const char* text = R"({"a":[1,-2,1.5,"s\n",null,true,{}],"b":{"c":[]}})";
    auto v = parse_json_value(text);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(canonical_json(*v), text);
    EXPECT_EQ(*parse_json_value(canonical_json(*v)), *v);
}

// A non-negative integer that fits u64 is U64, and a negative one that fits i64 is I64. Anything
// else, including -0, a fraction or an exponent, is Double, so -0 keeps its sign. Equal integers
// compare equal across U64 and I64, but never equal to a Double.
TEST(JsonValueKinds, NumbersKeepTheirKind) {
    struct Case {
        const char* text;
        JsonValue::Type type;
    };
    const Case cases[] = {
        {"5", JsonValue::Type::U64},
        {"18446744073709551615", JsonValue::Type::U64},
        {"18446744073709551616", JsonValue::Type::Double},
        {"-5", JsonValue::Type::I64},
        {"-9223372036854775808", JsonValue::Type::I64},
        {"-9223372036854775809", JsonValue::Type::Double},
        {"-0", JsonValue::Type::Double},
        {"5.0", JsonValue::Type::Double},
        {"1e3", JsonValue::Type::Double},
    };
    for (const auto& c : cases) {
        auto v = parse_json_value(c.text);
        ASSERT_TRUE(v.has_value()) << c.text;
        EXPECT_EQ(v->type(), c.type) << c.text;
    }
    EXPECT_TRUE(std::signbit(parse_json_value("-0")->as_double()));
    EXPECT_EQ(parse_json_value("1e3")->as_double(), 1000.0);
    EXPECT_EQ(JsonValue(std::int64_t{7}), JsonValue(std::uint64_t{7}));
    EXPECT_NE(JsonValue(7), JsonValue(7.0));
}

// The later "a" replaces the earlier one, so two members remain. find returns nullptr for a
// missing key.
TEST(JsonValueKinds, LastDuplicateKeyWins) {
    auto v = parse_json_value(R"({"a":1,"b":2,"a":{"x":[1]}})");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->as_object().size(), 2u);
    EXPECT_EQ(canonical_json(*v->find("a")), R"({"x":[1]})");
    EXPECT_EQ(v->find("zz"), nullptr);
}

// Pushing into the copy's array leaves v unchanged, so copies share nothing.
TEST(JsonValueKinds, ValuesCopyAndMoveDeeply) {
    JsonValue v = *parse_json_value(R"({"a":[1,{"b":"c"}]})");
    JsonValue copy = v;
    copy.as_object()["a"].as_array().push_back(JsonValue("d"));
    EXPECT_NE(copy, v);
    JsonValue moved = std::move(copy);
    EXPECT_EQ(canonical_json(moved), R"({"a":[1,{"b":"c"},"d"]})");
    // Assigning a member of a value to the value itself.
    v = v.as_object().at("a");
    // The array survives even though it lived inside the value being overwritten.
    EXPECT_EQ(canonical_json(v), R"([1,{"b":"c"}])");
    JsonValue o = JsonValue::object();
    o.set("h", JsonValue("ab"));
    // set on an existing key replaces the member rather than adding a second.
    o.set("h", JsonValue("cd"));
    EXPECT_EQ(canonical_json(o), R"({"h":"cd"})");
}

TEST(JsonValueKinds, StringsAreUnescaped) {
    auto v = parse_json_value(R"("a\"\\\/\b\f\n\r\t\u0041\u00e9\ud83d\ude00")");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->as_string(), "a\"\\/\b\f\n\r\tA\xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_EQ(unexpected_str("q\"\\\n\t\x01\x7f\xc2\x85\xc3\xa9"),
              "string \"q\\\"\\\\\\n\\t\\u{1}\\u{7f}\\u{85}\xc3\xa9\"");
}

}  // namespace
}  // namespace harlune
