/*
 * Pins down the engine's small input checks: the text of each refusal code, how player ids are
 * read from hex text, and which item and asset ids pass. It also fixes how an intent's asset is
 * chosen from item text or a numeric code. ok_text folds a check's result into the accepted
 * string, or nullopt after requiring that the refusal was InvalidAsset.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/engine/asset_id.hpp"
#include "core/engine/player_id.hpp"
#include "core/engine/refusal.hpp"

namespace harlune {
namespace {

TEST(RefusalText, EachCodeHasItsText) {
    EXPECT_EQ(refusal_text(Refusal::UnknownPlayer), "unknown player id");
    EXPECT_EQ(refusal_text(Refusal::NoOpenOrder), "no such open order");
    EXPECT_EQ(refusal_text(Refusal::NothingToDo), "nothing to do at a legal size");
    EXPECT_EQ(refusal_text(Refusal::NotYourOrder), "not your order");
    EXPECT_EQ(refusal_text(Refusal::OwnOrder), "you cannot fill your own order");
    EXPECT_EQ(refusal_text(Refusal::InvalidAsset), "invalid asset");
    EXPECT_EQ(refusal_text(Refusal::FactTooLong), "fact too long");
}

// Joins two 64-bit halves into one 128-bit id, high half first.
u128 u128_of(std::uint64_t hi, std::uint64_t lo) {
    return static_cast<u128>(hi) << 64 | lo;
}

// All dashes are removed before anything else, so "-+-5-" reads as "+5". One leading plus is
// allowed, and hex digits of either case are accepted. Leading zeros may push the text past 32
// digits, as long as the value fits in 128 bits.
TEST(ParsePlayerId, AcceptsHexWithDashesAndOnePlus) {
    struct Case {
        std::string text;
        u128 id;
    };
    const Case cases[] = {
        {"+0", 0},
        {"0", 0},
        {"ff", 255},
        {"FF", 255},
        {"+1a", 26},
        {"-+-5-", 5},  // dashes are dropped first, wherever they stand
        {"0123e4567-e89b-12d3-a456-426614174000", u128_of(0x123e4567e89b12d3ULL, 0xa456426614174000ULL)},
        {"123e4567-e89b-12d3-a456-426614174000", u128_of(0x123e4567e89b12d3ULL, 0xa456426614174000ULL)},
        {"ffffffffffffffffffffffffffffffff", kU128Max},
        {"0ffffffffffffffffffffffffffffffff", kU128Max},  // 33 digits, leading zero
        {"00000000000000000000000000000000000000000001", 1},
    };
    for (const auto& c : cases) {
        auto got = parse_player_id(c.text);
        ASSERT_TRUE(got.has_value()) << c.text;
        EXPECT_TRUE(*got == c.id) << c.text;
    }
}

// Refused: nothing left after dashes, a second or trailing plus, any whitespace, an "x" prefix,
// and any value of 2^128 or more, even when the extra digit is the only one past 32.
TEST(ParsePlayerId, RefusesEverythingElse) {
    const char* cases[] = {
        "",
        "+",
        "-",
        "--",
        "g1",
        "1g",
        " 1",
        "1 ",
        "++1",
        "1+",
        "0x1f",
        "\t1",
        "1ffffffffffffffffffffffffffffffff",  // 2^128 + ...: 33 significant digits
        "100000000000000000000000000000000",  // exactly 2^128
    };
    for (const char* c : cases) EXPECT_FALSE(parse_player_id(c).has_value()) << c;
}

// Any refusal other than InvalidAsset fails the test here, not only the comparison.
std::optional<std::string> ok_text(const OrRefusal<std::string>& r) {
    if (const auto* s = std::get_if<std::string>(&r)) return *s;
    EXPECT_EQ(std::get<Refusal>(r), Refusal::InvalidAsset);
    return std::nullopt;
}

// Ids need a colon but nothing around it, so ":" passes. The limit is in bytes: "m:" plus 94
// characters is exactly 96.
TEST(CheckItemId, AcceptsNamespacedIdsUpTo96Bytes) {
    std::string max = "m:" + std::string(94, 'x');
    const std::string good[] = {"minecraft:diamond", ":", "a:b", max, "minecraft:nether_star"};
    for (const auto& g : good) EXPECT_EQ(ok_text(check_item_id(g)), g) << g;
}

// The "harlune:k" token is not an item id. Unicode spaces in UTF-8 are refused like ASCII ones.
// One byte past the limit (97) fails.
TEST(CheckItemId, RefusesTheKTokenMissingColonWhiteSpaceAndLength) {
    const std::string bad[] = {
        "harlune:k",
        "diamond",
        "",
        "minecraft:dia mond",
        "minecraft:diamond\t",
        "\nminecraft:diamond",
        "minecraft:\xC2\xA0x",        // no-break space
        "minecraft:\xE3\x80\x80x",    // ideographic space
        "minecraft:\xE2\x80\xA8x",    // line separator
        "m:" + std::string(95, 'x'),  // 97 bytes
    };
    for (const auto& b : bad) EXPECT_EQ(ok_text(check_item_id(b)), std::nullopt) << b;
}

TEST(CheckAssetId, AcceptsTheKTokenAndValidItems) {
    EXPECT_EQ(ok_text(check_asset_id("harlune:k")), "harlune:k");
    EXPECT_EQ(ok_text(check_asset_id("minecraft:gold_ingot")), "minecraft:gold_ingot");
    EXPECT_EQ(ok_text(check_asset_id("gold_ingot")), std::nullopt);
    EXPECT_EQ(ok_text(check_asset_id("harlune:k ")), std::nullopt);
}

// Codes 0, 1 and 2 name the three built-in assets; 3 and 255 are refused. When item text is given,
// the code is not consulted, so text wins even with code 9. Bad text is refused even when code 0
// would be valid.
TEST(IntentAsset, ItemTextWinsOverTheCode) {
    EXPECT_EQ(ok_text(intent_asset(std::nullopt, 0)), "minecraft:nether_star");
    EXPECT_EQ(ok_text(intent_asset(std::nullopt, 1)), "minecraft:netherite_scrap");
    EXPECT_EQ(ok_text(intent_asset(std::nullopt, 2)), "harlune:k");
    EXPECT_EQ(ok_text(intent_asset(std::nullopt, 3)), std::nullopt);
    EXPECT_EQ(ok_text(intent_asset(std::nullopt, 255)), std::nullopt);
    EXPECT_EQ(ok_text(intent_asset(std::string("harlune:k"), 9)), "harlune:k");
    EXPECT_EQ(ok_text(intent_asset(std::string("bad"), 0)), std::nullopt);
}

}  // namespace
}  // namespace harlune
