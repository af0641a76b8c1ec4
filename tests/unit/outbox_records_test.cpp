// Reading the records exchanged through files other than the journal: outbox lines, the game's
// heartbeat and the prover's outcome.
#include <gtest/gtest.h>

#include "core/records/game_beat.hpp"
#include "core/records/line.hpp"
#include "core/records/prover_result.hpp"

using namespace harlune;

namespace {

// Turns a result into one comparable string: the refusal's text when reading failed, or the marker
// "(read)" when it succeeded. An unexpected success then shows up as a mismatched message, not a
// call to error() on a value.
template <class T>
std::string error_of(const JsonResult<T>& r) {
    return r.has_value() ? std::string("(read)") : r.error().text();
}

// One input and the full refusal text expected from it, position included, for the table-driven
// tests below.
struct ErrorCase {
    std::string text;
    const char* error;
};

}  // namespace

// The body must come back as the raw slice of input from its first character to its last.
// Whitespace around the value is dropped, while inner spacing, escapes, unpaired surrogates,
// duplicate keys and numbers beyond double range are all kept byte for byte.
TEST(LineFromJson, BodyIsTheExactTextOfItsValue) {
    struct Case {
        const char* text;
        const char* body;
    };
    // The third case uses the array form, where the body is the third element; the others use the
    // object form.
    const Case cases[] = {
        {R"({"n":1,"prev":"p","body":  {"b": [1, 2], "a" :{}}  ,"hash":"h"})", R"({"b": [1, 2], "a" :{}})"},
        {"{\"n\":1,\"prev\":\"p\",\"body\":\r\n\t{\"a\":1}\n,\"hash\":\"h\"}", R"({"a":1})"},
        {R"([1, "p",  "x\u0041\n\"" , "h"])", R"("x\u0041\n\"")"},
        {R"({"n":1,"prev":"p","body":"\ud800","hash":"h"})", R"("\ud800")"},  // pairing is not checked
        {R"({"n":1,"prev":"p","body":-1.5e3,"hash":"h"})", "-1.5e3"},
        {R"({"n":1,"prev":"p","body":null,"hash":"h"})", "null"},
        {R"({"n":1,"prev":"p","body":{"x":1,"x":2},"hash":"h"})", R"({"x":1,"x":2})"},
        {R"({"n":1,"prev":"p","body":[1e400,-1E+999],"hash":"h"})", "[1e400,-1E+999]"},  // not converted
    };
    for (const Case& c : cases) {
        JsonResult<Line> r = line_from_json(c.text);
        ASSERT_TRUE(r.has_value()) << c.text << ": " << error_of(r);
        // Compared as strings, so any rewriting of the body, such as reordered keys, normalised
        // numbers or decoded escapes, fails here.
        EXPECT_EQ(r->body, c.body) << c.text;
    }
}

// In the object form key order does not matter and an unknown key with nested content is skipped.
// The array form takes the fields by position as n, prev, body, hash. Both give the same Line,
// with prev's escaped quote decoded and body kept as the raw text "{}".
TEST(LineFromJson, ReadsAllFourFieldsInEitherFormAndSkipsOtherKeys) {
    const Line want{7, "p\"q", "{}", "h"};
    EXPECT_EQ(*line_from_json(R"({"hash":"h","note":{"deep":[[[1]]]},"body":{},"prev":"p\"q","n":7})"), want);
    EXPECT_EQ(*line_from_json(R"( [7,"p\"q",{},"h"] )"), want);
}

// Two hundred levels of brackets inside the body still read, and they come back unchanged.
TEST(LineFromJson, BodyNestedFarBeyondTheRecordLimitReads) {
    std::string body = std::string(200, '[') + std::string(200, ']');
    JsonResult<Line> r = line_from_json(R"({"n":1,"prev":"p","body":)" + body + R"(,"hash":"h"})");
    ASSERT_TRUE(r.has_value()) << error_of(r);
    EXPECT_EQ(r->body, body);
}

TEST(LineFromJson, RefusalsCarryMessageAndPosition) {
    const ErrorCase cases[] = {
        {R"({"n":1,"prev":"p","body":{}})", "missing field `hash` at line 1 column 28"},
        {R"({"n":"1","prev":"p","body":{},"hash":"h"})",
         "invalid type: string \"1\", expected u64 at line 1 column 8"},
        {R"({"n":1,"n":2})", "duplicate field `n` at line 1 column 10"},
        {R"([1,"p",{}])", "invalid length 3, expected struct Line with 4 elements at line 1 column 10"},
        {R"([1,"p",{},"h",5])", "trailing characters at line 1 column 15"},
        {R"([1,"p",{},"h",)", "EOF while parsing a list at line 1 column 14"},
        {R"([1,"p",{},"h" x])", "expected `,` or `]` at line 1 column 15"},
        {R"({"n":1,"prev":"p","body":[1,],"hash":"h"})", "trailing comma at line 1 column 29"},
        {R"({"n":1,"prev":"p","body":{"a":1,},"hash":"h"})", "trailing comma at line 1 column 33"},
        {R"({"n":1,"prev":"p","body":0,"hash":"h","zz":1e400})", "number out of range at line 1 column 48"},
        {R"({"n":1,"prev":"p","body":})", "expected value at line 1 column 26"},
        {R"({"n":1,"prev":"p","body":"abc)", "EOF while parsing a string at line 1 column 29"},
        {R"({"n":1,"prev":"p","body":"a\q","hash":"h"})", "invalid escape at line 1 column 29"},
        {"{\"n\":1,\n\"prev\":5}", "invalid type: integer `5`, expected a string at line 2 column 8"},
        {R"("x")", "invalid type: string \"x\", expected struct Line at line 1 column 3"},
        {R"({"n":1,"prev":"p","body":{},"hash":"h"} x)", "trailing characters at line 1 column 41"},
        {"", "EOF while parsing a value at line 1 column 0"},
    };
    for (const ErrorCase& c : cases) EXPECT_EQ(error_of(line_from_json(c.text)), c.error) << c.text;

    // Malformed bodies fail with their syntax message, wherever the reader stops inside a number.
    for (const char* bad : {R"({"n":1,"prev":"p","body":{"a":01},"hash":"h"})",
                            R"({"n":1,"prev":"p","body":[1.],"hash":"h"})"}) {
        // Only the message prefix is fixed, so the exact column where a leading zero or a bare
        // trailing dot is caught is left open.
        EXPECT_TRUE(error_of(line_from_json(bad)).starts_with("invalid number at line 1 column ")) << bad;
    }
}

// players may be absent or null, and both give nullopt. Its value must fit in 32 bits: 4294967295
// reads, while 4294967296 is refused at column 32, its last digit. In the array form all three
// elements are needed, so a short array is refused instead of reading players as missing.
TEST(GameBeatFromJson, PlayersIsOptionalButItsArrayElementIsNot) {
    EXPECT_EQ(*game_beat_from_json(R"({"mode":"survival","ts":5})"), (GameBeat{"survival", std::nullopt, 5}));
    EXPECT_EQ(*game_beat_from_json(R"({"players":null,"mode":"m","ts":5})"),
              (GameBeat{"m", std::nullopt, 5}));
    EXPECT_EQ(*game_beat_from_json(R"(["m",4294967295,5])"), (GameBeat{"m", 4294967295u, 5}));
    EXPECT_EQ(error_of(game_beat_from_json(R"(["m", 5])")),
              "invalid length 2, expected struct GameBeat with 3 elements at line 1 column 8");
    EXPECT_EQ(error_of(game_beat_from_json(R"({"mode":"m","players":4294967296,"ts":1})")),
              "invalid value: integer `4294967296`, expected u32 at line 1 column 32");
    EXPECT_EQ(error_of(game_beat_from_json(R"({"mode":"m"})")), "missing field `ts` at line 1 column 12");
}

// A syntax error anywhere refuses the record, even inside an unknown key whose value would
// otherwise be skipped.
TEST(GameBeatFromJson, MalformedTextFailsWhereTheSyntaxBreaks) {
    const ErrorCase cases[] = {
        {R"(["survival",3,1700000000,)", "EOF while parsing a list at line 1 column 25"},
        {R"(["survival",3,1700000000 x])", "expected `,` or `]` at line 1 column 26"},
        {R"(["survival",3,1700000000,5])", "trailing characters at line 1 column 26"},
        {R"({"mode":"m","ts":1,"x":[1,]})", "trailing comma at line 1 column 27"},
        {R"({"mode":"m","ts":1,"x":{"a":1,}})", "trailing comma at line 1 column 31"},
        {R"({"mode":"m","ts":1,"zz":1e400})", "number out of range at line 1 column 29"},
    };
    for (const ErrorCase& c : cases) EXPECT_EQ(error_of(game_beat_from_json(c.text)), c.error) << c.text;
}

// Only ok is required. An explicit null for settled_seq is refused, not taken as absent, and in
// the array form a short array is refused.
TEST(ProverResultFromJson, OnlyOkIsRequired) {
    // A default ProverResult with only ok set is what the bare object must equal, so the default
    // of every other field is checked too.
    ProverResult bare;
    bare.ok = true;
    EXPECT_EQ(*prover_result_from_json(R"({"ok":true})"), bare);

    // The object form also carries a proof member, which is skipped; the array form has no slot
    // for it.
    ProverResult full{false, 9, "r", "t", 3, 120, "boom"};
    EXPECT_EQ(
        *prover_result_from_json(
            R"({"ok":false,"settled_seq":9,"root":"r","tx":"t","entries":3,"proof_ms":120,"error":"boom",)"
            R"("proof":{"pi":[1,2]}})"),
        full);
    EXPECT_EQ(*prover_result_from_json(R"([false,9,"r","t",3,120,"boom"])"), full);

    EXPECT_EQ(error_of(prover_result_from_json(R"({"ok":true,"settled_seq":null})")),
              "invalid type: null, expected u64 at line 1 column 29");
    EXPECT_EQ(error_of(prover_result_from_json(R"({"settled_seq":3})")),
              "missing field `ok` at line 1 column 17");
    EXPECT_EQ(error_of(prover_result_from_json(R"([true])")),
              "invalid length 2, expected struct ProverResult with 7 elements at line 1 column 6");
    EXPECT_EQ(error_of(prover_result_from_json(R"({"ok":1})")),
              "invalid type: integer `1`, expected a boolean at line 1 column 7");
}

// Extra members are still checked for syntax. A malformed proof, or a broken tail after the seven
// array elements, fails the whole line.
TEST(ProverResultFromJson, MalformedExtraMembersFailTheLine) {
    const ErrorCase cases[] = {
        {R"({"ok":true,"proof":{"a":1,}})", "trailing comma at line 1 column 27"},
        {R"({"ok":true,"proof":[1,]})", "trailing comma at line 1 column 23"},
        {R"({"ok":true,"proof":[1e999]})", "number out of range at line 1 column 25"},
        {R"([true,1,null,null,null,null,null,)", "EOF while parsing a list at line 1 column 33"},
        {R"([true,1,null,null,null,null,null x])", "expected `,` or `]` at line 1 column 34"},
    };
    for (const ErrorCase& c : cases) EXPECT_EQ(error_of(prover_result_from_json(c.text)), c.error) << c.text;
}
