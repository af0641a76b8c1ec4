/*
 * Tests the settle history record's JSON line, its append to settle-history.jsonl, reading
 * settled_seq from a JSON value or a file, and the pending entry count.
 */
#include "core/settle/settle_history.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/json/json_value.hpp"
#include "core/settle/settled_seq.hpp"
#include "test_util/temp_dir.hpp"

using harlune::SettleHistoryRecord;
using harlune::test::TempDir;

TEST(SettleHistory, SuccessLineHasSortedKeys) {
    SettleHistoryRecord r;
    r.entries = 7;
    r.ms = 1234;
    r.ok = true;
    r.reason = "daily";
    r.root = "abc";
    r.settled_seq = 42;
    r.through = 42;
    r.ts = 1700000000;
    r.tx = "0x1";
    // Keys come out in alphabetical order with no spaces, and error is written as null when unset.
    EXPECT_EQ(harlune::settle_history_line(r),
              "{\"entries\":7,\"error\":null,\"ms\":1234,\"ok\":true,\"reason\":\"daily\",\"root\":\"abc\","
              "\"settled_seq\":42,\"through\":42,\"ts\":1700000000,\"tx\":\"0x1\"}");
}

// A record with only these fields set has ok false and each unset optional field written as null,
// while through, ts and ms are written as numbers.
TEST(SettleHistory, FailureWithoutResultHasNulls) {
    SettleHistoryRecord r;
    r.error = "prover timed out after 5s";
    r.ms = 5000;
    r.reason = "2000 entries pending";
    r.through = 2100;
    r.ts = 9;
    EXPECT_EQ(
        harlune::settle_history_line(r),
        "{\"entries\":null,\"error\":\"prover timed out after 5s\",\"ms\":5000,\"ok\":false,"
        "\"reason\":\"2000 entries pending\",\"root\":null,\"settled_seq\":null,\"through\":2100,\"ts\":9,"
        "\"tx\":null}");
}

TEST(SettleHistory, AppendsOneLinePerRun) {
    TempDir dir;
    SettleHistoryRecord r;
    r.reason = "a";
    harlune::append_settle_history(dir.path(), r);
    r.reason = "b";
    harlune::append_settle_history(dir.path(), r);
    std::ifstream in(dir.path() / "settle-history.jsonl");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    SettleHistoryRecord a;
    a.reason = "a";
    // Each append adds the record's line and a newline without rewriting the file, so the first
    // line still shows reason a.
    EXPECT_EQ(text, harlune::settle_history_line(a) + "\n" + harlune::settle_history_line(r) + "\n");
}

TEST(SettledSeq, OnlyANonNegativeIntegerMemberCounts) {
    // Parses the text and wraps the value in std::optional, since settled_seq_of also takes
    // nullopt for no value.
    auto v = [](const char* text) { return std::optional(harlune::parse_json_value(text).value()); };
    EXPECT_EQ(harlune::settled_seq_of(v(R"({"settled_seq":100,"other":1})")), 100u);
    EXPECT_EQ(harlune::settled_seq_of(v(R"({"settled_seq":0})")), 0u);
    // A float such as 1.0, a string, null, a negative number, a missing member or a non-object top
    // level all give nullopt rather than a number.
    for (const char* text : {R"({})", R"({"settled_seq":-1})", R"({"settled_seq":1.0})",
                             R"({"settled_seq":"5"})", R"({"settled_seq":null})", R"([100])"}) {
        EXPECT_EQ(harlune::settled_seq_of(v(text)), std::nullopt) << text;
    }
    EXPECT_EQ(harlune::settled_seq_of(std::nullopt), std::nullopt);
    EXPECT_EQ(harlune::read_settled_seq_file(std::nullopt), std::nullopt);
    TempDir dir;
    EXPECT_EQ(harlune::read_settled_seq_file(dir.path() / "absent.json"), std::nullopt);
    std::ofstream(dir.path() / "s.json") << "{\"settled_seq\": 77}\n";
    EXPECT_EQ(harlune::read_settled_seq_file(dir.path() / "s.json"), 77u);
    // An unfinished object fails to parse and gives nullopt, as a missing file does.
    std::ofstream(dir.path() / "bad.json") << "{\"settled_seq\": 77";
    EXPECT_EQ(harlune::read_settled_seq_file(dir.path() / "bad.json"), std::nullopt);
}

TEST(PendingEntries, SettledAboveTheLedgerGivesZero) {
    // The first argument is the ledger's last entry and the second the settled one: 2100 - 100 =
    // 2000, and a settled value at or above the ledger gives 0 instead of wrapping.
    EXPECT_EQ(harlune::pending_entries(2100, 100), 2000u);
    EXPECT_EQ(harlune::pending_entries(100, 2100), 0u);
    EXPECT_EQ(harlune::pending_entries(5, 5), 0u);
}
