/*
 * Drives journal_open and journal_read_from against real files in a temporary directory, through a
 * RecordingIo that keeps each notice and can be told to fail appends or truncation. Opening
 * verifies each line's stored "h" against the chain built by chain_step and returns the entries
 * with the next seq and head. It repairs the tail first: a complete last line without a newline
 * gets one, and a torn one is cut and reported. The tests pin the wording of each error. The line
 * number counts blank lines, and a later fault of an earlier kind wins over an earlier fault of a
 * later kind: repair first, then UTF-8, then parsing, then the chain.
 */
#include <gtest/gtest.h>

#include "core/journal/chain_step.hpp"
#include "core/journal/journal.hpp"
#include "core/journal/journal_line.hpp"
#include "core/util/hex.hpp"
#include "test_util/files.hpp"
#include "test_util/temp_dir.hpp"
#include "unit/support/entries.hpp"
#include "unit/support/fake_journal_io.hpp"

namespace harlune {
namespace {

using namespace harlune::test;

constexpr std::string_view kDia = "minecraft:nether_star";

// Lines as journal_append writes them, for entries 1..n, chained from zero.
std::vector<std::string> chained_lines(int n) {
    std::vector<std::string> lines;
    Hash32 head{};
    for (int i = 1; i <= n; ++i) {
        Entry e = deposit_record(static_cast<std::uint64_t>(i), static_cast<u128>(i), kDia, 1000);
        // chain_step gives an optional; these deposit records always chain, so it is dereferenced
        // directly.
        head = *chain_step(head, e);
        std::string line;
        append_journal_line(line, e, JsonValue(JsonValue::Object{{"h", JsonValue(hex_lower(head))}}));
        line.pop_back();  // callers add their own line ends
        lines.push_back(line);
    }
    return lines;
}

// The path lies in a subdirectory that does not exist yet. Each test that writes a file first
// creates it.
class JournalOpenTest : public ::testing::Test {
  protected:
    Result<JournalOpen> open() { return journal_open(path, io); }
    TempDir dir;
    std::filesystem::path path = dir / "data/journal.jsonl";
    RecordingIo io;
};

TEST_F(JournalOpenTest, MissingFileAndDirectoryOpenEmptyAndAreCreated) {
    // Neither the directory nor the file exists, so open must create both and start from seq 0 and
    // the zero head.
    auto r = open();
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->journal.seq, 0u);
    EXPECT_EQ(r->journal.head, Hash32{});
    EXPECT_TRUE(r->entries.empty());
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(JournalOpenTest, AppendThenReopenRoundTrips) {
    Hash32 head;
    {
        auto r = open();
        ASSERT_TRUE(r.has_value());
        for (std::uint64_t seq = 1; seq <= 3; ++seq) {
            Entry e = transfer_record(seq, 1, 2, kDia, 500);
            e.meta = JsonValue::Object{{"ts", JsonValue(seq)}};
            ASSERT_TRUE(journal_append(r->journal, e).has_value());
        }
        head = r->journal.head;
    }
    const std::string text = read_file(path);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.substr(text.size() - 2), "}\n");

    auto again = open();
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_EQ(again->journal.seq, 3u);
    EXPECT_EQ(again->journal.head, head);
    ASSERT_EQ(again->entries.size(), 3u);
    // The appended meta held only "ts"; on reopen it also holds the "h" that the append merged in,
    // equal to the final head.
    EXPECT_EQ(again->entries[2].meta->find("h")->as_string(), hex_lower(head));
    EXPECT_EQ(again->entries[2].meta->find("ts")->as_u64(), 3u);
    // A file written only by appends needs no repair, so there is no notice.
    EXPECT_TRUE(io.notices.empty());

    // Appends continue the chain across the reopen.
    ASSERT_TRUE(journal_append(again->journal, transfer_record(4, 1, 2, kDia, 500)).has_value());
    auto third = open();
    ASSERT_TRUE(third.has_value()) << third.error().message;
    EXPECT_EQ(third->journal.seq, 4u);
}

// The final line parses and chains, so it is kept and given a newline; this is not a torn line and
// sends no notice.
TEST_F(JournalOpenTest, CompleteLastLineWithoutNewlineGainsIt) {
    auto lines = chained_lines(2);
    std::filesystem::create_directories(path.parent_path());
    write_file(path, lines[0] + "\n" + lines[1]);
    auto r = open();
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->entries.size(), 2u);
    EXPECT_EQ(read_file(path), lines[0] + "\n" + lines[1] + "\n");
    EXPECT_TRUE(io.notices.empty());
}

TEST_F(JournalOpenTest, TornTailIsCutAndReported) {
    auto lines = chained_lines(2);
    struct Case {
        const char* name;
        std::string text;
        std::string kept;
        std::size_t dropped;
        std::size_t entries;
    };
    // dropped is the byte count of the cut tail: 40 bytes of half a line, 17 of a lone partial
    // line, 1 for a lone CR, 3 for the spaces.
    const Case cases[] = {
        {"half a line", lines[0] + "\n" + lines[1].substr(0, 40), lines[0] + "\n", 40, 1},
        {"only half a line", lines[0].substr(0, 17), "", 17, 0},
        {"a carriage return alone", lines[0] + "\n\r", lines[0] + "\n", 1, 1},
        {"spaces", lines[0] + "\n   ", lines[0] + "\n", 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        io.notices.clear();
        std::filesystem::create_directories(path.parent_path());
        write_file(path, c.text);
        auto r = open();
        ASSERT_TRUE(r.has_value()) << r.error().message;
        EXPECT_EQ(r->entries.size(), c.entries);
        EXPECT_EQ(read_file(path), c.kept);
        ASSERT_EQ(io.notices.size(), 1u);
        EXPECT_EQ(io.notices[0], "journal: dropping a torn last line (" + std::to_string(c.dropped) +
                                     " bytes), never acknowledged");
    }
}

TEST_F(JournalOpenTest, FailedRepairEndsTheOpen) {
    auto lines = chained_lines(1);
    std::filesystem::create_directories(path.parent_path());
    write_file(path, lines[0]);
    // The missing newline cannot be added, so the repair fails and the open returns an error
    // instead of the entries.
    io.fail_append_bytes = true;
    EXPECT_FALSE(open().has_value());
    write_file(path, lines[0] + "\n{\"kin");
    // Cutting the torn tail fails, and the I/O error text reaches the caller prefixed with the
    // journal path.
    io.fail_truncate = true;
    auto r = open();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "journal " + path.string() + ": Read-only file system (os error 30)");
}

TEST_F(JournalOpenTest, BlankLinesAndCrlfEndsAreAccepted) {
    auto lines = chained_lines(3);
    std::filesystem::create_directories(path.parent_path());
    // Blank lines, lines of only spaces, tabs or CR, and a line of non-ASCII bytes are all
    // skipped, so exactly three entries remain.
    write_file(path, "\n" + lines[0] + "\r\n   \n\t\r\n" + lines[1] + "\r\n\xc2\xa0\xe3\x80\x80\n" +
                         lines[2] + "\n\n");
    auto r = open();
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->entries.size(), 3u);
    EXPECT_EQ(r->journal.seq, 3u);
}

TEST_F(JournalOpenTest, LinesWithoutMetaOrWithoutStringHeadAreChainedUnchecked) {
    std::filesystem::create_directories(path.parent_path());
    // The first line has no meta, the second has a numeric "h", and the third is in array form.
    // None of them has a string head to check, yet each still advances the chain.
    write_file(
        path,
        "{\"kind\":1,\"seq\":1,\"deltas\":[{\"cls\":1,\"owner\":\"1\",\"asset\":\"x\",\"amt\":\"1000\"}]}\n"
        "{\"kind\":1,\"seq\":2,\"deltas\":[],\"meta\":{\"h\":5}}\n"
        "[1,3,[],null,null,\"text\"]\n");
    auto r = open();
    ASSERT_TRUE(r.has_value()) << r.error().message;
    Hash32 head{};
    // The head after open must equal re-chaining the parsed entries from zero.
    for (const Entry& e : r->entries) head = *chain_step(head, e);
    EXPECT_EQ(r->journal.head, head);
    EXPECT_EQ(r->journal.seq, 3u);
}

TEST_F(JournalOpenTest, HeadMismatchNamesTheFileTheLineAndTheSeq) {
    auto lines = chained_lines(3);
    std::string upper = lines[1];
    // +5 skips the five characters of "h":" to reach the 64 hex digits.
    const std::size_t h = upper.find("\"h\":\"") + 5;
    // The head compare is exact, so upper-case hex fails even though it names the same bytes.
    for (std::size_t i = h; i < h + 64; ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
    ASSERT_NE(upper, lines[1]);  // the head holds at least one letter
    std::string swapped = lines[2];
    // 7 is the length of "seq":3, replaced by "seq":9 so that the entry no longer hashes to its
    // stored head.
    swapped.replace(swapped.find("\"seq\":3"), 7, "\"seq\":9");
    struct Case {
        const char* name;
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {"upper-case head", lines[0] + "\n" + upper + "\n" + lines[2] + "\n",
         "line 2 (seq 2): journal head mismatch at seq 2"},
        {"line left out", lines[0] + "\n" + lines[2] + "\n",
         "line 2 (seq 3): journal head mismatch at seq 3"},
        // Blank lines count: the number is the line's place in the file.
        {"entry changed under its head", lines[0] + "\n\n" + lines[1] + "\r\n" + swapped + "\n",
         "line 4 (seq 9): journal head mismatch at seq 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(path.parent_path());
        write_file(path, c.text);
        auto r = open();
        ASSERT_FALSE(r.has_value());
        // The message is the path, then the line's place in the file with its seq, then the
        // mismatch.
        EXPECT_EQ(r.error().message, "journal " + path.string() + " " + c.error);
    }
}

TEST_F(JournalOpenTest, BadLinesEndTheOpenWithTheirErrorAndTheirPlace) {
    auto lines = chained_lines(1);
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"missing seq", "{\"kind\":1,\"deltas\":[]}\n", "line 1: missing field `seq` at line 1 column 22"},
        {"attest with aux",
         "{\"kind\":9,\"seq\":4,\"deltas\":[],\"aux\":{},\"fact\":{\"ns\":\"n\",\"kind\":\"k\","
         "\"subject\":\"s\",\"value\":\"v\",\"tick\":1}}\n",
         "line 1 (seq 4): journal entry 4 does not convert: Shape"},
        // The offset is the invalid byte's place in the file.
        {"bytes that are not UTF-8", lines[0] + "\nab\xff\n",
         "line 2: stream did not contain valid UTF-8 at byte offset " + std::to_string(lines[0].size() + 3)},
        {"character cut short inside a line", "\n\n\"caf\xc3\" \n",
         "line 3: stream did not contain valid UTF-8 at byte offset 6"},
        // Reading comes before chaining: a later unreadable line wins over an earlier bad head.
        {"bad line after a bad head", "{\"kind\":1,\"seq\":1,\"deltas\":[],\"meta\":{\"h\":\"x\"}}\n?nope\n",
         "line 2: expected value at line 1 column 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(path.parent_path());
        write_file(path, c.text);
        auto r = open();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message, "journal " + path.string() + " " + c.error);
    }
}

// The file is read once: faults found late must still win over earlier ones as if the whole
// file had been repaired, then checked for UTF-8, before any line was read.
TEST_F(JournalOpenTest, LaterFaultsWinInTheirOrderOverEarlierOnes) {
    auto lines = chained_lines(2);
    std::filesystem::create_directories(path.parent_path());
    const std::string at = "journal " + path.string() + " ";

    write_file(path, "?nope\n" + lines[0] + "\n\xff\n");
    auto r = open();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, at + "line 3: stream did not contain valid UTF-8 at byte offset " +
                                     std::to_string(lines[0].size() + 7));
    // Every line here is terminated, so nothing is repaired and there is no notice.
    EXPECT_TRUE(io.notices.empty());

    // The torn tail is cut even when an earlier line is not UTF-8.
    write_file(path, "\xff\n" + lines[0] + "\n{\"ki");
    r = open();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, at + "line 1: stream did not contain valid UTF-8 at byte offset 0");
    EXPECT_EQ(io.notices.size(), 1u);
    EXPECT_EQ(read_file(path), "\xff\n" + lines[0] + "\n");
    io.notices.clear();

    write_file(path, "?nope\n" + lines[0] + "\n{\"ki");
    r = open();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, at + "line 1: expected value at line 1 column 1");
    EXPECT_EQ(io.notices.size(), 1u);
    EXPECT_EQ(read_file(path), "?nope\n" + lines[0] + "\n");

    // The last line is complete, so it gains a newline before the chain check fails: lines[1] was
    // chained from lines[0]'s head, not from zero.
    write_file(path, lines[1] + "\n" + lines[0]);
    r = open();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, at + "line 1 (seq 2): journal head mismatch at seq 2");
    EXPECT_EQ(read_file(path), lines[1] + "\n" + lines[0] + "\n");
}

// An unterminated last line was never acknowledged, whatever its bytes: it is cut before any byte is
// judged as text, so a tail cut inside a character (or holding bytes that are no text at all) never makes
// the journal unopenable.
TEST_F(JournalOpenTest, UnterminatedLastLineIsCutWhateverItsBytes) {
    auto lines = chained_lines(2);
    const std::string whole = lines[0] + "\n" + lines[1] + "\n";
    const std::string meta_cut = lines[1].substr(0, lines[1].size() / 2);
    // Tails cut inside multi-byte sequences, bytes that are never text, and a partial character
    // inside a quoted asset are each cut whole, with their byte count in the notice.
    for (const std::string& tail :
         {meta_cut + "\xc3", meta_cut + "\xe2\x82", meta_cut + "\xf0\x9d\x84", std::string("\xff\xfe"),
          std::string("{\"kind\":1,\"asset\":\"caf\xc3")}) {
        SCOPED_TRACE(tail);
        std::filesystem::create_directories(path.parent_path());
        write_file(path, whole + tail);
        io.notices.clear();
        auto r = open();
        ASSERT_TRUE(r.has_value()) << r.error().message;
        EXPECT_EQ(r->journal.seq, 2u);
        EXPECT_EQ(read_file(path), whole);
        EXPECT_EQ(io.notices,
                  (std::vector<std::string>{"journal: dropping a torn last line (" +
                                            std::to_string(tail.size()) + " bytes), never acknowledged"}));
    }
}

TEST_F(JournalOpenTest, RetiredKindOpensAndChains) {
    std::filesystem::create_directories(path.parent_path());
    // Kind 7 is read and chained like any other kind, and the entry keeps its number.
    write_file(path, "{\"kind\":7,\"seq\":1,\"deltas\":[]}\n");
    auto r = open();
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->entries.at(0).kind, 7);
}

TEST_F(JournalOpenTest, ReadFromReturnsStoredLinesFromASeq) {
    auto lines = chained_lines(3);
    std::filesystem::create_directories(path.parent_path());
    // Around the three entries sit a CRLF end, a blank line, a line that is not JSON and an
    // unterminated last line.
    write_file(path, lines[0] + "\r\n\nnot json\n" + lines[1] + "\n" + lines[2]);
    using Lines = std::vector<std::string>;
    // Only stored entry lines come back, without line ends; the blank and non-JSON lines are not
    // among them.
    EXPECT_EQ(*journal_read_from(path, 0), (Lines{lines[0], lines[1], lines[2]}));
    // From seq 2, entries with a lower seq are left out; from seq 4, past the last entry, the
    // result is empty.
    EXPECT_EQ(*journal_read_from(path, 2), (Lines{lines[1], lines[2]}));
    EXPECT_EQ(*journal_read_from(path, 4), Lines{});
    // A missing file is an error here; this call does not create it as journal_open does.
    EXPECT_FALSE(journal_read_from(dir / "missing.jsonl", 0).has_value());
    write_file(path, lines[0] + "\n\xc3\n");
    EXPECT_EQ(journal_read_from(path, 0).error().message,
              "journal " + path.string() + " line 2: stream did not contain valid UTF-8 at byte offset " +
                  std::to_string(lines[0].size() + 1));
}

}  // namespace
}  // namespace harlune
