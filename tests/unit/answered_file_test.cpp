// The answered file: its text, and what a reader makes of files it did not write.

#include "core/outbox/answered_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/engine/line_ranges.hpp"
#include "test_util/temp_dir.hpp"

namespace harlune {
namespace {

// Two well-formed lower-case hashes of 64 hex digits that differ from each other, so a swap
// between the two members would show.
const std::string kHashA(64, 'a');
const std::string kHashB = std::string(63, '0') + "f";

TEST(AnsweredFile, WrittenAndReadBack) {
    test::TempDir dir;
    const auto path = dir.path() / "answered.json";
    const AnsweredLines both{LineId{7, kHashA}, LineId{2, kHashB}};
    // The game outbox's member is keyed "outbox" and the web outbox's "web outbox", each written
    // with hash before n.
    EXPECT_EQ(answered_lines_json(both), R"({"outbox":{"hash":")" + kHashA +
                                             R"(","n":7},"web outbox":{"hash":")" + kHashB + R"(","n":2}})");
    // Both members, only the web member, and neither each round-trip, so an absent member reads
    // back as nullopt; the write returns a false value when it succeeds.
    for (const AnsweredLines& lines :
         {both, AnsweredLines{std::nullopt, LineId{1, kHashA}}, AnsweredLines{}}) {
        ASSERT_FALSE(write_answered_lines(path, lines));
        EXPECT_EQ(read_answered_lines(path), lines);
    }
    // No temporary file is left beside the target after the writes.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "answered.json.tmp"));
}

TEST(AnsweredFile, WhatDoesNotReadNamesNothing) {
    struct Case {
        const char* name;
        std::string text;
        AnsweredLines expected;
    };
    // A file that fails a check names nothing, but a member missing its hash drops only itself,
    // leaving a sound sibling in force.
    const Case cases[] = {
        {"not json", "{", {}},
        {"not an object", "[]", {}},
        {"hash in upper case", R"({"outbox":{"hash":")" + std::string(64, 'A') + R"(","n":3}})", {}},
        {"short hash", R"({"outbox":{"hash":"abc","n":3}})", {}},
        {"negative n", R"({"outbox":{"hash":")" + kHashA + R"(","n":-3}})", {}},
        {"one good member", R"({"outbox":{"n":3},"web outbox":{"hash":")" + kHashA + R"(","n":4}})",
         AnsweredLines{std::nullopt, LineId{4, kHashA}}},
        {"too long", R"({"outbox":{"hash":")" + kHashA + R"(","n":3}})" + std::string(5000, ' '), {}},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        std::ofstream(dir.path() / "answered.json", std::ios::binary) << c.text;
        EXPECT_EQ(read_answered_lines(dir.path() / "answered.json"), c.expected) << c.name;
    }
    test::TempDir dir;
    EXPECT_EQ(read_answered_lines(dir.path() / "missing.json"), AnsweredLines{});
    // A directory at the path reads as empty, like a missing file.
    EXPECT_EQ(read_answered_lines(dir.path()), AnsweredLines{});  // a directory
}

TEST(LineRanges, RunsAreJoinedAndTheListIsBounded) {
    LineRanges one;
    one.add(4);
    EXPECT_EQ(one.text(), "1 line (#4)");
    LineRanges some;
    for (std::uint64_t n : {1, 2, 3, 5, 9, 10}) some.add(n);
    // Consecutive numbers join into one range (1, 2, 3 become #1-#3), and a lone 5 stays #5.
    EXPECT_EQ(some.text(), "6 lines (#1-#3, #5, #9-#10)");
    LineRanges many;
    // The numbers 2, 4 up to 200 make 100 one-line ranges; only the first kShownMax are listed,
    // and the 68 left over imply kShownMax is 32.
    for (std::uint64_t n = 1; n <= 100; ++n) many.add(2 * n);
    std::string expected = "100 lines (";
    for (std::uint64_t n = 1; n <= LineRanges::kShownMax; ++n)
        expected += (n > 1 ? ", #" : "#") + std::to_string(2 * n);
    expected += " and 68 more ranges)";
    EXPECT_EQ(many.text(), expected);
}

}  // namespace
}  // namespace harlune
