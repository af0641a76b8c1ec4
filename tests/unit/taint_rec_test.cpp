/*
 * Checks how TaintRec is read from and written to JSON. A record reads from a five-element array
 * in the order ts, player, asset, milli, reason, or from an object with those names whose unknown
 * members are ignored; refusals carry a message but no position. Writing gives the object form,
 * and asset_to_json maps three coded asset ids to numbers.
 */
#include "core/records/taint_rec.hpp"

#include <gtest/gtest.h>

#include "core/json/json_write.hpp"
#include "core/records/asset_code.hpp"

using namespace harlune;

namespace {

JsonResult<TaintRec> read(std::string_view text) {
    JsonResult<JsonValue> v = parse_json_value(text);
    EXPECT_TRUE(v.has_value()) << text;
    return taint_rec_from_json(*v);
}

}  // namespace

TEST(TaintRecFromJson, ReadsTheArrayAndTheObjectForm) {
    const TaintRec want{10, "p", 1, 5000, "r"};
    EXPECT_EQ(*read(R"([10,"p",1,5000,"r"])"), want);
    EXPECT_EQ(*read(R"({"reason":"r","ts":10,"note":[1,{"a":2}],"asset":1,"player":"p","milli":5000})"),
              want);
}

TEST(TaintRecFromJson, RefusalsNameTheFirstFaultWithoutPosition) {
    struct Case {
        const char* text;
        const char* message;
    };
    // The cases show the order of checks: array elements are read one by one before an extra
    // element is reported, so a bad first element wins over length, while missing object fields
    // are reported in field order, {} naming ts rather than asset.
    const Case cases[] = {
        {R"([10,"p",1,5000,"r","x"])", "invalid length 6, expected fewer elements in array"},
        {R"([10,"p",1,5000])", "invalid length 4, expected struct TaintRec with 5 elements"},
        {R"([])", "invalid length 0, expected struct TaintRec with 5 elements"},
        {R"([10,"p",256,5000,"r"])", "invalid value: integer `256`, expected u8"},
        {R"([-1,"p",1,5000,"r"])", "invalid value: integer `-1`, expected u64"},
        {R"([10,"p",1,1.5,"r"])", "invalid type: floating point `1.5`, expected u64"},
        {R"([10,"p",1,5000,7])", "invalid type: integer `7`, expected a string"},
        {R"([10,"p",1,5000,"r","x",[]])", "invalid length 7, expected fewer elements in array"},
        {R"(["10","p",1,5000,"r","x"])", "invalid type: string \"10\", expected u64"},
        {R"({"ts":10,"player":"p","asset":1,"milli":5000})", "missing field `reason`"},
        {R"({})", "missing field `ts`"},
        // Members are met in key order: asset before ts.
        {R"({"ts":"x","asset":null})", "invalid type: null, expected u8"},
        {R"("x")", "invalid type: string \"x\", expected struct TaintRec"},
        {R"(true)", "invalid type: boolean `true`, expected struct TaintRec"},
    };
    for (const Case& c : cases) {
        JsonResult<TaintRec> r = read(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().text(), c.message) << c.text;
        EXPECT_FALSE(r.error().has_position);
    }
}

TEST(TaintRecToJson, WritesAllMembersInKeyOrderAndReadsBack) {
    const TaintRec rec{10, "p", 1, 5000, "r"};
    JsonValue v = taint_rec_to_json(rec);
    // canonical_json sorts the keys, so asset comes first.
    EXPECT_EQ(canonical_json(v), R"({"asset":1,"milli":5000,"player":"p","reason":"r","ts":10})");
    EXPECT_EQ(*taint_rec_from_json(v), rec);
}

TEST(AssetToJson, CodedIdsBecomeNumbersAndEveryOtherTextAString) {
    EXPECT_EQ(asset_to_json("minecraft:nether_star"), JsonValue(std::uint64_t{0}));
    EXPECT_EQ(asset_to_json("minecraft:netherite_scrap"), JsonValue(std::uint64_t{1}));
    EXPECT_EQ(asset_to_json("harlune:k"), JsonValue(std::uint64_t{2}));
    // Text that differs in case, or is empty, is not coded and stays a string.
    for (std::string_view other : {"Minecraft:nether_star", "", "minecraft:dirt"}) {
        EXPECT_EQ(asset_to_json(other), JsonValue(other)) << other;
    }
}
