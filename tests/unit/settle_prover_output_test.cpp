/*
 * Tests how a prover's captured output becomes an outcome. parse_prover_output takes the result
 * from the last line starting with a brace, and tail_text shortens stderr to a trimmed ending of
 * at most 400 bytes on a UTF-8 boundary. prover_outcome_from_exit combines the exit status, result
 * and stderr tail into ok, error and result, and fixed texts cover timeouts and failed starts.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/settle/prover_outcome.hpp"
#include "core/settle/prover_output.hpp"
#include "core/util/unicode_text.hpp"

using harlune::parse_prover_output;
using harlune::prover_outcome_from_exit;
using harlune::ProverExit;
using harlune::tail_text;

TEST(ParseProverOutput, ResultLineFollowedByOtherTextIsFound) {
    // Lines are split on newlines with a trailing carriage return ignored, so text after the
    // result line does not hide it.
    auto r = parse_prover_output("progress 1\n{\"ok\":true,\"settled_seq\":9,\"tx\":\"0xab\"}\r\ndone\n\n");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->ok);
    EXPECT_EQ(r->settled_seq, 9u);
    EXPECT_EQ(r->tx, "0xab");
}

TEST(ParseProverOutput, LastBraceLineWinsAndItsFailureIsFinal) {
    // Blanks around the brace line are trimmed before it is checked.
    auto later = parse_prover_output("{\"ok\":false}\n  {\"ok\":true,\"entries\":3}  \n");
    ASSERT_TRUE(later);
    EXPECT_TRUE(later->ok);
    EXPECT_EQ(later->entries, 3u);
    // A last "{" line that does not read gives no result, even with a valid line before it.
    EXPECT_FALSE(parse_prover_output("{\"ok\":true}\n{\"ok\":1}\n"));
    // Broken JSON in the last brace line ends the search the same way.
    EXPECT_FALSE(parse_prover_output("{\"ok\":true}\n{not json\n"));
}

TEST(ParseProverOutput, NoBraceLineGivesNoResult) {
    EXPECT_FALSE(parse_prover_output(""));
    EXPECT_FALSE(parse_prover_output("\n\n"));
    // Neither a key-value text line nor a JSON array line starts with a brace, so nothing is
    // parsed.
    EXPECT_FALSE(parse_prover_output("ok: true\n[\"ok\"]\n"));
}

TEST(ParseProverOutput, OnlyOkGivesDefaults) {
    auto r = parse_prover_output("{\"ok\":true}");
    ASSERT_TRUE(r);
    // Missing fields take defaults: settled_seq becomes 0, and root and entries stay absent.
    EXPECT_EQ(r->settled_seq, 0u);
    EXPECT_FALSE(r->root);
    EXPECT_FALSE(r->entries);
}

TEST(TailText, ShortTextIsTrimmedLongTextKeepsItsEnd) {
    EXPECT_EQ(tail_text("  \n boom \r\n"), "boom");
    EXPECT_EQ(tail_text(""), "");
    std::string exactly(400, 'x');
    // Exactly 400 bytes after trimming is kept whole with no ellipsis; one byte more brings the
    // cut and the "..." prefix.
    EXPECT_EQ(tail_text("\n" + exactly + "\n"), exactly);
    std::string long_text = std::string(600, 'a') + std::string(400, 'b');
    // Of 1000 bytes only the final 400 are kept, all of them b.
    EXPECT_EQ(tail_text(long_text), "..." + std::string(400, 'b'));
}

TEST(TailText, CutInsideACharacterMovesToTheNextBoundary) {
    // "é" is two bytes; with one ASCII byte first, the cut 400 bytes from the end lands on a boundary.
    std::string text = "a";
    for (int i = 0; i < 200; ++i) text += "\xC3\xA9";
    std::string tail = tail_text(text);
    EXPECT_TRUE(harlune::text::is_valid_utf8(tail));
    EXPECT_EQ(tail.substr(0, 3), "...");
    EXPECT_EQ(tail.size(), 3u + 400u);  // the cut at byte 1 is a boundary: 400 bytes kept
    std::string odd = "ab";
    for (int i = 0; i < 200; ++i) odd += "\xC3\xA9";  // 402 bytes: cut at byte 2 is a boundary too
    // 402 bytes put the cut at byte 2, the start of the first two-byte character, so 400 bytes
    // plus the prefix remain.
    EXPECT_EQ(tail_text(odd).size(), 403u);
    std::string inside;
    for (int i = 0; i < 201; ++i) inside += "\xC3\xA9";
    inside += "z";  // 403 bytes: the cut at byte 3 falls on the second byte of a character
    std::string t = tail_text(inside);
    EXPECT_TRUE(harlune::text::is_valid_utf8(t));
    EXPECT_EQ(t.size(), 3u + 399u);
}

namespace {

// One row of the outcome table: the exit, the captured stdout and stderr, and the expected ok,
// error text and whether a parsed result is kept.
struct OutcomeCase {
    const char* name;
    ProverExit exit;
    const char* out;
    const char* err;
    bool ok;
    const char* error;  // nullptr: none
    bool has_result;
};

ProverExit code(int c) {
    // Exit code c with signal 0; killed below gives no exit code and the given signal.
    return ProverExit{c, 0};
}
ProverExit killed(int sig) {
    return ProverExit{std::nullopt, sig};
}

}  // namespace

TEST(ProverOutcome, TableOfExitsAndOutputs) {
    // The rows show that ok needs both exit 0 and ok true in the result. The error comes from the
    // result's error, else from the trimmed stderr tail. A parsed result is kept even when the run
    // failed.
    const OutcomeCase cases[] = {
        {"success", code(0), "{\"ok\":true,\"settled_seq\":5}\n", "noise", true, nullptr, true},
        {"exit 0, ok false with error", code(0), "{\"ok\":false,\"error\":\"chain mismatch\"}\n", "e", false,
         "chain mismatch", true},
        {"exit 0, ok false without error", code(0), "{\"ok\":false}\n", "  stderr says why \n", false,
         "stderr says why", true},
        {"exit 3, ok true with error", code(3), "{\"ok\":true,\"error\":\"late\"}\n", "x", false, "late",
         true},
        {"exit 3, ok true without error", code(3), "{\"ok\":true}\n", "crashed\n", false, "crashed", true},
        {"no result", code(2), "hello\n", "usage: prover\n", false,
         "no result from prover (exit 2): usage: prover", false},
        {"no result, killed", killed(9), "", "", false,
         "no result from prover (exit none, signal 9): ", false},
    };
    for (const auto& c : cases) {
        auto o = prover_outcome_from_exit(c.exit, c.out, c.err);
        EXPECT_EQ(o.ok, c.ok) << c.name;
        if (c.error == nullptr) {
            EXPECT_FALSE(o.error) << c.name;
        } else {
            EXPECT_EQ(o.error, std::string(c.error)) << c.name;
        }
        EXPECT_EQ(o.result.has_value(), c.has_result) << c.name;
    }
}

TEST(ProverOutcome, InvalidUtf8OutputIsReplacedNotRefused) {
    // The invalid byte in stderr becomes U+FFFD, the bytes EF BF BD, in the error text.
    auto o = prover_outcome_from_exit(code(1), "\xFF\n", "bad \xFF byte");
    EXPECT_EQ(o.error, "no result from prover (exit 1): bad \xEF\xBF\xBD byte");
}

TEST(ProverOutcome, FailureTexts) {
    EXPECT_EQ(harlune::prover_timed_out(0).error, "prover timed out after 0s");
    EXPECT_EQ(harlune::prover_not_started("No such file or directory").error,
              "could not start prover: No such file or directory");
    // The program name and a suffix are optional: the name goes after "prover", and the suffix
    // goes straight after the system error text.
    EXPECT_EQ(harlune::prover_not_started("Permission denied", "node", " (PATH searched: /usr/bin)").error,
              "could not start prover node: Permission denied (PATH searched: /usr/bin)");
}
