// Syntax faults of the JSON reader: every message and the byte its position names.
#include <gtest/gtest.h>

#include <string>

#include "core/json/json_value.hpp"
#include "core/records/entry.hpp"

namespace harlune {
namespace {

// A successful parse becomes "ok"; otherwise the parser's error text is returned.
std::string value_error(std::string_view text) {
    auto r = parse_json_value(text);
    return r ? "ok" : r.error().text();
}

// This goes through the record reader, so its faults can be compared with the texts of the generic
// parser.
std::string entry_error(std::string_view text) {
    auto r = entry_from_json(text);
    return r ? "ok" : r.error().text();
}

struct Case {
    const char* text;
    const char* error;
};

TEST(JsonSyntax, EachFaultHasItsMessageAndPosition) {
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{\"a", "EOF while parsing a string at line 1 column 3"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"trux", "expected ident at line 1 column 4"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"fals3", "expected ident at line 1 column 5"},
        {"x", "expected value at line 1 column 1"},
        {"[1,x]", "expected value at line 1 column 4"},
        {"\"\\q\"", "invalid escape at line 1 column 3"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-a", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+", "EOF while parsing a value at line 1 column 3"},
        {"1ex", "invalid number at line 1 column 3"},
        {"1e400", "number out of range at line 1 column 5"},
        {"-1.5e999", "number out of range at line 1 column 8"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"{}\n\n  x", "trailing characters at line 3 column 3"},
    };
    for (const auto& c : cases) EXPECT_EQ(value_error(c.text), c.error) << c.text;
}

// Among the accepted texts are -0, an underflowing 1e-400, a zero with a huge exponent, and an
// escaped surrogate pair.
TEST(JsonSyntax, WellFormedValuesRead) {
    const char* texts[] = {
        "0",           "-0",       "1.5e-3",     "1E+2",   "\"\\ud83d\\ude00\"", "[]", "{}",
        " [ 1 , 2 ] ", "\t\r\n{}", "\"\\/\\b\"", "1e-400", "0e999999999999"};
    for (const char* t : texts) EXPECT_EQ(value_error(t), "ok") << t;
}

// The array form takes six elements, so a seventh is trailing characters at its own byte, 24.
// Inside deltas, the element 1 fails its type at column 29, before the trailing comma after it is
// reached. A top-level key with a lone high surrogate fails, while the next test shows the same
// escape passing inside a skipped value.
TEST(JsonSyntax, RecordFaultsUseTheSameTexts) {
    const Case cases[] = {
        {"[3,7,[],null,null,null,]", "trailing comma at line 1 column 24"},
        {"[3,7,[],null,null,null,1]", "trailing characters at line 1 column 24"},
        {"[3,7,[] 1]", "expected `,` or `]` at line 1 column 9"},
        {"{\"kind\":3,\"seq\":7,\"deltas\":[]} x", "trailing characters at line 1 column 32"},
        {"{\"kind\":3,\"seq\":7,\"deltas\":[],}", "trailing comma at line 1 column 31"},
        {"{\"kind\":3,\"seq\":7,\"deltas\":[1,]}",
         "invalid type: integer `1`, expected struct Delta at line 1 column 29"},
        {"{\"kind\":3,\"seq\":7,\"deltas\":[],\"x\":[1,]}", "trailing comma at line 1 column 38"},
        {"{\"kind\":3,\"seq\":7,\"deltas\":[],\"x\":{\"a\":1,}}", "trailing comma at line 1 column 42"},
        {"{\"kind\":3,\"seq\":7,\"deltas\":[],\"x\":[[1, ] ]}", "trailing comma at line 1 column 40"},
        {"{\"kind\":3,\"seq\":7,\"deltas\":[],\"x\":[,]}", "expected value at line 1 column 36"},
        {"{\"kind\":3,\"seq\":7,\"deltas\":[],\"x\":{,}}", "key must be a string at line 1 column 36"},
        {"{\"kind\":3,\"seq\":7,\"deltas\":[],\"x\":]}", "expected value at line 1 column 35"},
        {"{\"kind\":3,\"seq\":7,\"deltas\":[],\"zz\":1e400}", "number out of range at line 1 column 40"},
        {"{\"zz\":[0,-1.5E+309],\"kind\":3,\"seq\":7,\"deltas\":[]}",
         "number out of range at line 1 column 18"},
        {"{\"kind\":3,\"seq\":7,\"deltas\":[],\"zz\":1e-400,\"zy\":-0.0e99999999999}", "ok"},
        {"[3,7,[],null,null,null,", "EOF while parsing a list at line 1 column 23"},
        {"[3,7,[],null,null,null x]", "expected `,` or `]` at line 1 column 24"},
        {"{\"kind\":3,\"seq\":7,\"deltas\":[],\"x\":01}", "invalid number at line 1 column 36"},
        {"{\"kind\":3,\"seq\":7,\"deltas\":[],\"x\":1.}", "invalid number at line 1 column 37"},
        {"{\"kind\":3,\"seq\":7,\"deltas\":[],\"x\":\"\\q\"}", "invalid escape at line 1 column 37"},
        {"{\"kind\":3,\"seq\":7,\"deltas\":[],\"x\":[1 2]}", "expected `,` or `]` at line 1 column 38"},
        {"{\"kind\":3,\"seq\":7,\"deltas\":[],\"x\":", "EOF while parsing a value at line 1 column 34"},
        {"{\"kind\":3,\"seq\":7,\"deltas\":[],\"x\":[", "EOF while parsing a list at line 1 column 35"},
        {"{\"kind\":3,\"seq\":7,\"deltas\":[],\"\\ud800\":1}",
         "unexpected end of hex escape at line 1 column 38"},
    };
    for (const auto& c : cases) EXPECT_EQ(entry_error(c.text), c.error) << c.text;
}

// The number starts at column head.size()+1, so 400 digits end at head.size()+400. With a leading
// minus and a trailing ".5", the last byte is at head.size()+403.
TEST(JsonSyntax, SkippedIntegerBeyondTheDoubleRangeFailsAtItsLastDigit) {
    const std::string head = "{\"kind\":3,\"seq\":7,\"deltas\":[],\"zz\":";
    const std::string digits(400, '9');
    EXPECT_EQ(entry_error(head + digits + "}"),
              "number out of range at line 1 column " + std::to_string(head.size() + 400));
    EXPECT_EQ(entry_error(head + "-" + digits + ".5}"),
              "number out of range at line 1 column " + std::to_string(head.size() + 403));
    EXPECT_EQ(entry_error(head + std::string(308, '9') + "}"), "ok");  // 1e308 - 1 is finite
}

// Skipped strings accept two low surrogates in a row and lone surrogates, in keys and values
// alike.
TEST(JsonSyntax, SkippedValuesDoNotDecodeSurrogates) {
    EXPECT_EQ(entry_error("{\"kind\":3,\"seq\":7,\"deltas\":[],\"x\":\"\\ud800\\udc00\\udc00\"}"), "ok");
    EXPECT_EQ(entry_error("{\"kind\":3,\"seq\":7,\"deltas\":[],\"x\":{\"\\ud800\":[\"\\udfff\"]}}"), "ok");
}

TEST(JsonSyntax, ControlCharacterInAStringNamesTheControlCharacter) {
    const std::string msg = "control character (\\u0000-\\u001F) found while parsing a string at line ";
    EXPECT_EQ(entry_error("{\"x\":\"ab\x01\"}"), msg + "1 column 9");
    EXPECT_EQ(entry_error("{\"zz\":[\"a\x01"
                          "b\"],\"kind\":3,\"seq\":1,\"deltas\":[]}"),
              msg + "1 column 10");
    EXPECT_EQ(entry_error("{\"x\":\"ab\nc\"}"), msg + "2 column 0");
    EXPECT_EQ(entry_error("{\"kind\":\"ab\x01\"}"), msg + "1 column 12");
    EXPECT_EQ(entry_error("{\"kind\":\"a\n\"}"), msg + "2 column 0");
}

// A line feed resets the column to 0, so the first byte of each new line is column 1.
TEST(JsonSyntax, LineFeedsCountLinesAndRestartColumns) {
    EXPECT_EQ(value_error("[\n1,\n  x]"), "expected value at line 3 column 3");
    EXPECT_EQ(value_error("[1,\n"), "EOF while parsing a value at line 2 column 0");
}

}  // namespace
}  // namespace harlune
