// The record-reading helpers on shapes like those of the other records: optional fields in the
// array form, defaulted fields, the raw text of one value, and records read from parsed values.
#include "core/json/json_struct.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/json/json_value_read.hpp"

namespace harlune {
namespace {

// mode (required text), players (optional u32), ts (required u64).
struct Beat {
    std::string mode;
    std::optional<std::uint32_t> players;
    std::uint64_t ts = 0;
};
// The order of these entries fixes the index passed to the read_struct callback and the position
// of each element in the array form.
constexpr FieldSpec kBeatFields[] = {
    {"mode", Presence::Required}, {"players", Presence::Optional}, {"ts", Presence::Required}};
// The second text appears verbatim in invalid length messages. The first text appears in type
// mismatch messages, as the TaintRec cases below show with "expected struct TaintRec". The count
// must match the field array.
constexpr StructShape kBeatShape{"struct GameBeat", "struct GameBeat with 3 elements", kBeatFields, 3};

// The callback is called once per field index. Indexes 0 and 2 read the required fields, and any
// other index is taken as players. For players, null means absent; otherwise a u32 is read into a
// freshly emplaced optional. finish rejects anything after the value, and on either failure the
// reader's recorded error is returned instead of the record.
JsonResult<Beat> read_beat(std::string_view text) {
    JsonReader r(text);
    Beat b;
    bool ok = read_struct(r, kBeatShape, [&b](JsonReader& r, std::size_t i) {
        if (i == 0) return r.read_string(b.mode);
        if (i == 2) return r.read_u64(b.ts);
        bool is_null = false;
        if (!r.read_null(is_null)) return false;
        if (is_null) return true;
        return r.read_u32(b.players.emplace());
    });
    if (!ok || !r.finish()) return r.take_error();
    return b;
}

// Success folds into "ok", so each case compares a single string.
std::string beat_err(std::string_view text) {
    auto r = read_beat(text);
    return r ? "ok" : r.error().text();
}

struct ErrorCase {
    const char* text;
    const char* error;
};

// Absent and null both leave players empty. 4294967295 is the largest u32 and still fits. In the
// array form, null fills the optional slot.
TEST(JsonStruct, OptionalFieldMayBeAbsentOrNullInAnObject) {
    EXPECT_FALSE(read_beat(R"({"mode":"survival","ts":5})")->players.has_value());
    EXPECT_FALSE(read_beat(R"({"mode":"survival","players":null,"ts":5})")->players.has_value());
    EXPECT_EQ(read_beat(R"({"mode":"survival","players":4294967295,"ts":5})")->players, 4294967295u);
    EXPECT_EQ(read_beat(R"(["m",null,5])")->ts, 5u);
}

// The array form needs every slot, so two elements fail at column 7, the closing bracket.
// 4294967296 is one past the u32 limit and fails at column 32, the number's last digit. A missing
// required field is reported at the closing brace, column 20.
TEST(JsonStruct, OptionalFieldMustStandInTheArrayForm) {
    EXPECT_EQ(beat_err(R"(["m",5])"),
              "invalid length 2, expected struct GameBeat with 3 elements at line 1 column 7");
    EXPECT_EQ(beat_err(R"({"mode":"m","players":4294967296,"ts":1})"),
              "invalid value: integer `4294967296`, expected u32 at line 1 column 32");
    EXPECT_EQ(beat_err(R"({"players":1,"ts":1})"), "missing field `mode` at line 1 column 20");
}

// After the third field only `]` is accepted. Trace of the first failing case: the final comma
// sits at byte 25, so EOF after it reports column 25. A value after the comma is trailing
// characters, a bracket after it is a trailing comma, and text after the bracket is trailing
// characters.
TEST(JsonStruct, ArrayFormEndsOnlyAtItsBracketAfterTheLastField) {
    const ErrorCase cases[] = {
        {R"(["survival",3,1700000000])", "ok"},
        {R"(["survival",3,1700000000,)", "EOF while parsing a list at line 1 column 25"},
        {R"(["survival",3,1700000000,  )", "EOF while parsing a list at line 1 column 27"},
        {R"(["survival",3,1700000000 x])", "expected `,` or `]` at line 1 column 26"},
        {R"(["survival",3,1700000000 "x"])", "expected `,` or `]` at line 1 column 26"},
        {R"(["survival",3,1700000000,5])", "trailing characters at line 1 column 26"},
        {R"(["survival",3,1700000000,])", "trailing comma at line 1 column 26"},
        {R"(["survival",3,1700000000] x)", "trailing characters at line 1 column 27"},
    };
    // The streamed text names the case that failed.
    for (const auto& c : cases) EXPECT_EQ(beat_err(c.text), c.error) << c.text;
}

// Unknown members are skipped but still checked. Trailing commas inside them fail, and a magnitude
// past the double range fails at the number's last byte: 1e400 spans columns 25 to 29. Underflow
// such as 1e-999, and zero mantissas with huge exponents, are accepted.
TEST(JsonStruct, SkippedValuesFollowTheSyntaxRules) {
    const ErrorCase cases[] = {
        {R"({"mode":"m","x":[1,],"ts":1})", "trailing comma at line 1 column 20"},
        {R"({"mode":"m","x":{"a":[],},"ts":1})", "trailing comma at line 1 column 25"},
        {R"({"mode":"m","ts":1,"zz":1e400})", "number out of range at line 1 column 29"},
        {R"({"mode":"m","ts":1,"zz":{"a":-2E308}})", "number out of range at line 1 column 35"},
        {R"({"mode":"m","ts":1,"zz":[1e308,1e-999,0E999999,-0.5e-99999999999]})", "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(beat_err(c.text), c.error) << c.text;
}

// ok (required bool), settled_seq (defaulted u64), root (optional text).
struct Prover {
    bool ok = false;
    std::uint64_t settled_seq = 0;
    std::optional<std::string> root;
};
// settled_seq is Defaulted, so it may be left out, unlike ts in Beat.
constexpr FieldSpec kProverFields[] = {
    {"ok", Presence::Required}, {"settled_seq", Presence::Defaulted}, {"root", Presence::Optional}};
constexpr StructShape kProverShape{"struct ProverResult", "struct ProverResult with 3 elements",
                                   kProverFields, 3};

// out is written only after a full success, so on failure the caller's record keeps its previous
// contents.
std::string prover_err(std::string_view text, Prover* out = nullptr) {
    JsonReader r(text);
    Prover p;
    bool ok = read_struct(r, kProverShape, [&p](JsonReader& r, std::size_t i) {
        if (i == 0) return r.read_bool(p.ok);
        if (i == 1) return r.read_u64(p.settled_seq);
        bool is_null = false;
        if (!r.read_null(is_null)) return false;
        if (is_null) return true;
        return r.read_string(p.root.emplace());
    });
    if (!ok || !r.finish()) return r.take_error().text();
    if (out) *out = p;
    return "ok";
}

// Absent settled_seq reads as 0, and the unknown proof member is skipped. Null is not absent,
// though: null fails as a u64 at column 29, the end of null. For [true] the message names length
// 2, not 1, which fits settled_seq being supplied by its default while root still has to stand in
// the array. A boolean accepts neither 1 nor the string "true", and each error points at the
// value's last byte.
TEST(JsonStruct, DefaultedFieldsTakeTheirDefault) {
    Prover p;
    EXPECT_EQ(prover_err(R"({"ok":true,"proof":{"x":[1,2]}})", &p), "ok");
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.settled_seq, 0u);
    EXPECT_EQ(prover_err(R"({"ok":true,"settled_seq":null})"),
              "invalid type: null, expected u64 at line 1 column 29");
    EXPECT_EQ(prover_err(R"([true])"),
              "invalid length 2, expected struct ProverResult with 3 elements at line 1 column 6");
    EXPECT_EQ(prover_err(R"({"ok":1})"), "invalid type: integer `1`, expected a boolean at line 1 column 7");
    EXPECT_EQ(prover_err(R"({"ok":"true"})"),
              "invalid type: string \"true\", expected a boolean at line 1 column 12");
}

// A record holding the exact text of one of its values.
struct Envelope {
    std::uint64_t n = 0;
    std::string body;
};
constexpr FieldSpec kEnvelopeFields[] = {{"n", Presence::Required}, {"body", Presence::Required}};
constexpr StructShape kEnvelopeShape{"struct Line", "struct Line with 2 elements", kEnvelopeFields, 2};

// read_raw yields a string_view of the value's text, and assign copies it into the owned body.
std::string envelope(std::string_view text, Envelope* out = nullptr) {
    JsonReader r(text);
    Envelope e;
    bool ok = read_struct(r, kEnvelopeShape, [&e](JsonReader& r, std::size_t i) {
        if (i == 0) return r.read_u64(e.n);
        std::string_view raw;
        if (!r.read_raw(raw)) return false;
        e.body.assign(raw);
        return true;
    });
    if (!ok || !r.finish()) return r.take_error().text();
    if (out) *out = e;
    return "ok";
}

TEST(JsonStruct, RawValueKeepsItsBytesWithoutSurroundingWhiteSpace) {
    Envelope e;
    ASSERT_EQ(envelope("{\"n\":1,\"body\" : \t {\"a\" : [1, 2], \"a\":\"\\u0041\"}  ,\"x\":0}", &e), "ok");
    EXPECT_EQ(e.body, "{\"a\" : [1, 2], \"a\":\"\\u0041\"}");
    ASSERT_EQ(envelope("[1,  \"q\\\"\"  ]", &e), "ok");
    EXPECT_EQ(e.body, "\"q\\\"\"");
    ASSERT_EQ(envelope("{\"n\":1,\"body\":-1.5e3}", &e), "ok");
    EXPECT_EQ(e.body, "-1.5e3");
    // The raw value's numbers are only matched, not converted.
    ASSERT_EQ(envelope("{\"n\":1,\"body\":[1e400," + std::string(400, '9') + "]}", &e), "ok");
    EXPECT_EQ(e.body, "[1e400," + std::string(400, '9') + "]");
    std::string deep = "{\"n\":1,\"body\":" + std::string(200, '[') + std::string(200, ']') + "}";
    ASSERT_EQ(envelope(deep, &e), "ok");
    EXPECT_EQ(e.body.size(), 400u);
}

// A raw value must still be well formed. In {"a":01} the fault is the 1 after the leading zero, at
// column 21. The unknown x after body is range-checked too. n given as the string "1" fails at
// column 8, the closing quote.
TEST(JsonStruct, MalformedRawValueFailsTheRecord) {
    EXPECT_EQ(envelope(R"({"n":1,"body":{"a":01}})"), "invalid number at line 1 column 21");
    EXPECT_EQ(envelope(R"({"n":1,"body":"abc)"), "EOF while parsing a string at line 1 column 18");
    EXPECT_EQ(envelope(R"({"n":1,"body":[1,]})"), "trailing comma at line 1 column 18");
    EXPECT_EQ(envelope(R"({"n":1,"body":{"a":1,}})"), "trailing comma at line 1 column 22");
    EXPECT_EQ(envelope("{\"n\":1,\"body\":\"a\x01\"}"),
              "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 17");
    EXPECT_EQ(envelope(R"({"n":1,"body":0,"x":1e400})"), "number out of range at line 1 column 25");
    EXPECT_EQ(envelope(R"({"n":"1","body":0})"),
              "invalid type: string \"1\", expected u64 at line 1 column 8");
    EXPECT_EQ(envelope(R"({"n":1})"), "missing field `body` at line 1 column 7");
}

// ts (u64), player (text), asset (u8), milli (u64), reason (text), read from a parsed value.
struct Taint {
    std::uint64_t ts = 0;
    std::string player;
    std::uint8_t asset = 0;
    std::uint64_t milli = 0;
    std::string reason;
};
constexpr FieldSpec kTaintFields[] = {{"ts", Presence::Required},
                                      {"player", Presence::Required},
                                      {"asset", Presence::Required},
                                      {"milli", Presence::Required},
                                      {"reason", Presence::Required}};
constexpr StructShape kTaintShape{"struct TaintRec", "struct TaintRec with 5 elements", kTaintFields, 5};

// The text is first parsed into a value, then read_struct_from_value walks it through a
// JsonValueSource. Errors land in err and carry no position, because no source text remains.
std::string taint(std::string_view text, Taint* out = nullptr) {
    auto v = parse_json_value(text);
    if (!v) return "bad json";
    Taint t;
    JsonError err;
    bool ok = read_struct_from_value(
        *v, kTaintShape,
        [&t](JsonValueSource& s, std::size_t i) {
            switch (i) {
                case 0:
                    return s.read_u64(t.ts);
                case 1:
                    return s.read_string(t.player);
                case 2:
                    return s.read_u8(t.asset);
                case 3:
                    return s.read_u64(t.milli);
                default:
                    return s.read_string(t.reason);
            }
        },
        err);
    if (!ok) return err.text();
    if (out) *out = t;
    return "ok";
}

// The object's member order need not match the field order, and the unknown x is ignored. An extra
// array element is reported as "expected fewer elements". Asset 256 is one past the u8 limit.
// Sorted keys put "milli" before "ts", so 1.5 is reported rather than -1.
TEST(JsonStructFromValue, ArraysAndObjectsReadWithoutPositions) {
    Taint t;
    ASSERT_EQ(taint(R"([10,"p",1,5000,"r"])", &t), "ok");
    EXPECT_EQ(t.milli, 5000u);
    ASSERT_EQ(taint(R"({"reason":"r","ts":10,"x":[],"player":"p","asset":1,"milli":5})", &t), "ok");
    EXPECT_EQ(t.player, "p");
    EXPECT_EQ(taint(R"([10,"p",1,5000,"r",6])"), "invalid length 6, expected fewer elements in array");
    EXPECT_EQ(taint(R"([10,"p",1,5000])"), "invalid length 4, expected struct TaintRec with 5 elements");
    EXPECT_EQ(taint(R"({"ts":10,"player":"p","asset":256,"milli":1,"reason":"r"})"),
              "invalid value: integer `256`, expected u8");
    EXPECT_EQ(taint(R"({"ts":-1,"player":"p","asset":1,"milli":1.5,"reason":"r"})"),
              "invalid type: floating point `1.5`, expected u64");  // members are visited in key order
    EXPECT_EQ(taint(R"({"ts":1,"player":"p","asset":1,"milli":1})"), "missing field `reason`");
    EXPECT_EQ(taint(R"("x")"), "invalid type: string \"x\", expected struct TaintRec");
    EXPECT_EQ(taint(R"({"ts":1,"player":5,"asset":1,"milli":1,"reason":"r"})"),
              "invalid type: integer `5`, expected a string");
}

}  // namespace
}  // namespace harlune
