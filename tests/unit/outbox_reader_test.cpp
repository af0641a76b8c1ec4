#include "core/outbox/outbox_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "core/util/files.hpp"
#include "core/util/unicode_text.hpp"
#include "test_util/mem_outbox.hpp"
#include "test_util/outbox_lines.hpp"
#include "test_util/temp_dir.hpp"

using namespace harlune;
using harlune::test::chain_hash;
using harlune::test::ChainWriter;
using harlune::test::kZeroHash;
using harlune::test::line_text;
using harlune::test::MemOutbox;

namespace {

struct Step {
    std::string append;  // bytes the writer adds before the call
    OutboxLines want;    // what the call hands on
    std::uint64_t lines_ok;
    bool chain_ok;
    std::optional<std::uint64_t> offset = std::nullopt;  // default: every byte written so far
    bool fail = false;                                   // the file cannot be read during this call
};

struct Scenario {
    std::string name;
    std::uint64_t skip_through;
    std::vector<Step> steps;
};

// The lines without their hashes, for the tables that list bodies and numbers.
OutboxLines bodies(OutboxLines lines) {
    for (OutboxLine& l : lines) l.hash.clear();
    return lines;
}

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

std::vector<Scenario> scenarios() {
    std::vector<Scenario> all;
    const std::string pay = R"({"type":"pay","from":"a","to":"b","asset":0,"milli":5})";
    {
        ChainWriter w;
        std::string l1 = w.next(pay);
        all.push_back(
            {"LineWrittenInTwoPartsIsHandedOnOnceComplete",
             0,
             {{l1.substr(0, 17), {}, 0, true}, {l1.substr(17), {}, 0, true}, {"\n", {{pay, 1}}, 1, true}}});
    }
    {
        ChainWriter w;
        std::string l1 = w.next(pay), l2 = w.next("[1, 2]");
        all.push_back({"CrLfBlankLinesAndSurroundingSpaceAreTolerated",
                       0,
                       {{"  " + l1 + " \r\n\r\n\t \n\xC2\xA0" + l2 + "\xE3\x80\x80\r\n",
                         {{pay, 1}, {"[1, 2]", 2}},
                         2,
                         true}}});
    }
    {
        std::string body = "{}";
        for (std::uint64_t n : {0, 2}) {
            all.push_back(
                {"FirstLineNumbered" + std::to_string(n) + "BreaksTheChain",
                 0,
                 {{line_text(n, kZeroHash, body, chain_hash(kZeroHash, body)) + "\n", {}, 0, false}}});
        }
        std::string escaped_prev;
        for (int i = 0; i < 64; ++i) escaped_prev += "\\u0030";
        all.push_back(
            {"PrevIsComparedAfterItsEscapesAreDecoded",
             0,
             {{line_text(1, escaped_prev, body, chain_hash(kZeroHash, body)) + "\n", {{body, 1}}, 1, true}}});
        all.push_back(
            {"UpperCaseHashBreaksTheChain",
             0,
             {{line_text(1, kZeroHash, body, upper(chain_hash(kZeroHash, body))) + "\n", {}, 0, false}}});
        all.push_back({"BodyRespacedAfterHashingBreaksTheChain",
                       0,
                       {{line_text(1, kZeroHash, R"({ "a": 1 })", chain_hash(kZeroHash, R"({"a":1})")) + "\n",
                         {},
                         0,
                         false}}});
        all.push_back(
            {"BodyReorderedAfterHashingBreaksTheChain",
             0,
             {{line_text(1, kZeroHash, R"({"b":2,"a":1})", chain_hash(kZeroHash, R"({"a":1,"b":2})")) + "\n",
               {},
               0,
               false}}});
        all.push_back({"LineThatIsNotALineBreaksTheChain", 0, {{"not json\n", {}, 0, false}}});
    }
    {
        // Line 2 was altered after hashing; the writer went on from it; later a line 2 that continues the
        // accepted chain arrives.
        ChainWriter w;
        std::string l1 = w.next(pay);
        std::string bad_hash = chain_hash(w.last, R"({"x":1})");
        std::string b2 = line_text(2, w.last, R"({"x":2})", bad_hash);
        std::string w3 = line_text(3, bad_hash, "{}", chain_hash(bad_hash, "{}"));
        std::string g2 = w.next(R"({"y":1})");
        all.push_back({"BrokenLineIsDroppedThenEachLaterLineIsJudgedAgainstTheLastAccepted",
                       0,
                       {{l1 + "\n" + b2 + "\n" + w3 + "\n", {{pay, 1}}, 1, false, l1.size() + b2.size() + 2},
                        {"", {}, 1, false},  // w3 continues the bad line: dropped in its turn
                        {"", {}, 1, false},
                        {g2 + "\n", {{R"({"y":1})", 2}}, 2, false}}});
    }
    {
        // The same, with a character cut in two at the end of the file: the complete line before it is
        // judged now, the cut one once its "\n" arrives.
        ChainWriter w;
        std::string l1 = w.next(pay);
        std::string bad_hash = chain_hash(w.last, "{}");
        std::string b2 = line_text(2, w.last, "[]", bad_hash);
        std::string w3 = line_text(3, bad_hash, "{}", chain_hash(bad_hash, "{}"));
        const std::uint64_t after_b2 = l1.size() + b2.size() + 2;
        const std::uint64_t after_w3 = after_b2 + w3.size() + 1;
        all.push_back({"ACutCharacterAtTheEndHoldsBackNoCompleteLine",
                       0,
                       {{l1 + "\n" + b2 + "\n" + w3 + "\n", {{pay, 1}}, 1, false, after_b2},
                        {"\xC3", {}, 1, false, after_w3},
                        {"\xA9\n", {}, 1, false, after_w3 + 3},
                        {"", {}, 1, false},
                        {w.next("{}") + "\n", {{"{}", 2}}, 2, false}}});
    }
    {
        ChainWriter w;
        std::string text;
        for (int i = 1; i <= 8; ++i) text += w.next("{\"i\":" + std::to_string(i) + "}") + "\n";
        std::string l9 = w.next(pay);
        all.push_back({"LinesAtOrBelowTheStartUpMarkAreVerifiedAndCountedButNotHandedOn",
                       7,
                       {{text, {{R"({"i":8})", 8}}, 8, true}, {l9 + "\n", {{pay, 9}}, 9, true}}});
    }
    {
        ChainWriter w;
        const std::string body = "{\"who\":\"caf\xC3\xA9\"}";
        std::string l1 = w.next(body) + "\n";
        std::size_t cut = l1.find('\xC3') + 1;
        all.push_back({"CharacterCutInTwoIsReadOnceComplete",
                       0,
                       {{l1.substr(0, cut), {}, 0, true}, {l1.substr(cut), {{body, 1}}, 1, true}}});
        // Complete lines before a last line cut inside a character, after one, two or three of its bytes.
        for (std::size_t k : {1, 2, 3}) {
            ChainWriter v;
            std::string a = v.next(pay);
            std::string b = v.next(body);
            std::string last = v.next("{\"s\":\"\xF0\x9D\x84\x9E\"}");
            std::string head = last.substr(0, last.find('\xF0') + k);
            all.push_back(
                {"CompleteLinesBeforeALastLineCutInsideACharacterAreHandedOn",
                 0,
                 {{a + "\n" + b + "\n" + head, {{pay, 1}, {body, 2}}, 2, true},
                  {last.substr(head.size()) + "\n", {{"{\"s\":\"\xF0\x9D\x84\x9E\"}", 3}}, 3, true}}});
        }
    }
    {
        ChainWriter w;
        std::string l1 = w.next(pay);
        all.push_back({"LineThatCanNeverBeUtf8BreaksTheChainAndTheLinesBehindItAreRead",
                       0,
                       {{"\xFF\n" + l1 + "\n", {}, 0, false, 2}, {"", {{pay, 1}}, 1, false}}});
    }
    {
        // The game writing its outbox in Latin-1: the hash matches the bytes, but they are not text.
        const std::string latin1 = "{\"item\":\"minecraft:caf\xE9s\"}";
        all.push_back(
            {"Latin1BodyBreaksTheChainEvenWithAMatchingHash",
             0,
             {{line_text(1, kZeroHash, latin1, chain_hash(kZeroHash, latin1)) + "\n", {}, 0, false}}});
    }
    {
        ChainWriter w;
        std::string l1 = w.next(pay);
        all.push_back(
            {"InvalidBytesInTheLastLineWaitForItsNewlineThenBreakTheChain",
             0,
             {{l1 + "\n{\"n\":2,\xFF", {{pay, 1}}, 1, true}, {"}", {}, 1, true}, {"\n", {}, 1, false}}});
    }
    for (const char* stray : {"\x80", "\xFF", "\xC0", "\xED\xA0"}) {
        // No byte can follow these to make a character: the lines before them are not held back.
        ChainWriter w;
        std::string l1 = w.next(pay);
        all.push_back({"BytesNoCharacterStartsWithDoNotHoldBackTheLinesBeforeThem",
                       0,
                       {{l1 + "\n" + stray, {{pay, 1}}, 1, true}, {"\n", {}, 1, false}}});
    }
    {
        ChainWriter w;
        std::string l1 = w.next(pay);
        all.push_back({"UnreadableFileConsumesNothingUntilItCanBeRead",
                       0,
                       {{l1 + "\n", {}, 0, true, 0, true}, {"", {{pay, 1}}, 1, true}}});
    }
    return all;
}

}  // namespace

// Each scenario runs with whole reads and again with reads of at most 7 bytes: the outcome is the same.
TEST(ReadNewLines, ScenarioTable) {
    for (std::size_t max_read : {SIZE_MAX, std::size_t{7}})
        for (const Scenario& s : scenarios()) {
            SCOPED_TRACE(s.name + (max_read == 7 ? " (short reads)" : ""));
            MemOutbox file;
            file.max_read = max_read;
            OutboxReader r = outbox_reader_new("outbox.jsonl", s.skip_through);
            for (std::size_t i = 0; i < s.steps.size(); ++i) {
                SCOPED_TRACE("step " + std::to_string(i));
                const Step& step = s.steps[i];
                file.bytes += step.append;
                file.read_fails = step.fail;
                OutboxLines got = read_new_lines(r, file);
                EXPECT_EQ(bodies(got), step.want);
                EXPECT_EQ(r.lines_ok, step.lines_ok);
                EXPECT_EQ(r.chain_ok, step.chain_ok);
                EXPECT_EQ(r.offset, step.offset.value_or(file.bytes.size()));
                EXPECT_EQ(r.next_n, r.lines_ok + 1);
            }
        }
}

TEST(ReadNewLines, NewReaderStartsAtTheGenesis) {
    OutboxReader r = outbox_reader_new("x/outbox.jsonl", 3);
    EXPECT_EQ(r.path, "x/outbox.jsonl");
    EXPECT_EQ(r.offset, 0u);
    EXPECT_EQ(r.buf, "");
    EXPECT_EQ(r.next_n, 1u);
    EXPECT_EQ(r.last_hash, kZeroHash);
    EXPECT_EQ(r.lines_ok, 0u);
    EXPECT_EQ(r.skip_through, 3u);
    EXPECT_TRUE(r.chain_ok);
}

TEST(ReadNewLines, FollowsAFileOnDiskAcrossAppends) {
    harlune::test::TempDir dir;
    const auto path = dir.path() / "outbox.jsonl";
    OutboxReader r = outbox_reader_new(path, 0);
    EXPECT_FALSE(outbox_exists(r));
    EXPECT_TRUE(read_new_lines(r).empty());  // not there yet: nothing, no break

    ChainWriter w;
    ASSERT_FALSE(append_line(path, w.next("{\"a\":1}")));
    ASSERT_FALSE(append_line(path, w.next("{\"a\":2}")));
    EXPECT_TRUE(outbox_exists(r));
    EXPECT_EQ(bodies(read_new_lines(r)), (OutboxLines{{"{\"a\":1}", 1}, {"{\"a\":2}", 2}}));
    EXPECT_TRUE(read_new_lines(r).empty());
    ASSERT_FALSE(append_line(path, w.next("{\"a\":3}")));
    // Each line goes with its hash, which stands for the chain up to it.
    EXPECT_EQ(read_new_lines(r), (OutboxLines{{"{\"a\":3}", 3, w.last}}));
    EXPECT_EQ(r.offset, std::filesystem::file_size(path));
    EXPECT_TRUE(r.chain_ok);
}

TEST(OutboxExists, IsTrueForADirectoryToo) {
    harlune::test::TempDir dir;
    EXPECT_TRUE(outbox_exists(outbox_reader_new(dir.path(), 0)));
    EXPECT_FALSE(outbox_exists(outbox_reader_new(dir.path() / "none" / "outbox.jsonl", 0)));
}

TEST(ReadNewLines, MissingFileGivesNothingAndBreaksNothing) {
    MemOutbox file;
    file.missing = true;
    file.bytes = ChainWriter().next("{}") + "\n";
    OutboxReader r = outbox_reader_new("outbox.jsonl", 0);
    EXPECT_TRUE(read_new_lines(r, file).empty());
    EXPECT_EQ(r.offset, 0u);
    EXPECT_TRUE(r.chain_ok);
    file.missing = false;
    EXPECT_EQ(bodies(read_new_lines(r, file)), (OutboxLines{{"{}", 1}}));
}

// A tail far larger than one read buffer, with multi-byte characters everywhere (so that some fall on
// buffer boundaries), one line of 600 KB, and a broken line in the middle.
TEST(ReadNewLines, LargeTailIsTheSameAsManySmallOnes) {
    ChainWriter w;
    std::string bytes;
    OutboxLines want_first;
    for (int i = 1; i <= 3000; ++i) {
        std::string body = "{\"i\":" + std::to_string(i) + ",\"s\":\"" + std::string(i % 7, 'x') +
                           "\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E\"}";
        if (i == 1500) body = "\"" + std::string(600000, 'y') + "\xE2\x82\xAC\"";
        bytes += w.next(body) + (i % 3 == 0 ? "\r\n" : "\n");
        want_first.push_back({body, static_cast<std::uint64_t>(i)});
    }
    ChainWriter bad = w;
    std::string broken = bad.next("{\"t\":1}");
    broken[broken.size() - 3] ^= 1;  // a hash digit
    bytes += broken + "\n";
    std::string after = w.next("{\"t\":2}");
    bytes += after + "\n";

    for (std::size_t max_read : {SIZE_MAX, std::size_t{4093}}) {
        SCOPED_TRACE(max_read);
        MemOutbox file;
        file.bytes = bytes;
        file.max_read = max_read;
        OutboxReader r = outbox_reader_new("outbox.jsonl", 0);
        EXPECT_EQ(bodies(read_new_lines(r, file)), want_first);
        EXPECT_FALSE(r.chain_ok);
        EXPECT_EQ(r.lines_ok, 3000u);
        EXPECT_EQ(r.offset, bytes.size() - after.size() - 1);
        EXPECT_EQ(bodies(read_new_lines(r, file)), (OutboxLines{{"{\"t\":2}", 3001}}));
        EXPECT_EQ(r.offset, bytes.size());
        EXPECT_EQ(r.buf, "");
    }
}

TEST(ReadNewLines, LargeTailEndingInACutCharacterHandsOnTheLinesBeforeIt) {
    ChainWriter w;
    std::string bytes;
    for (int i = 1; i <= 5000; ++i) bytes += w.next("{\"i\":" + std::to_string(i) + "}") + "\n";
    MemOutbox file;
    file.bytes = bytes + "{\"n\":5001,\"caf\xC3";
    OutboxReader r = outbox_reader_new("outbox.jsonl", 0);
    EXPECT_EQ(read_new_lines(r, file).size(), 5000u);
    EXPECT_EQ(r.offset, file.bytes.size());
    file.bytes += "\xA9\"";
    EXPECT_TRUE(read_new_lines(r, file).empty());
    EXPECT_EQ(r.buf, "{\"n\":5001,\"caf\xC3\xA9\"");
    EXPECT_TRUE(r.chain_ok);
}

// A file put in the outbox's place, or the same file cut shorter than what was read, is a new outbox: the
// reader starts over at its first line, says so once, and reads it only after the caller has marked it.
TEST(ReadNewLines, ReplacedOrShortenedFileIsReadFromItsFirstLineAfterTheCallerMarksIt) {
    struct Case {
        std::string name;
        std::function<void(MemOutbox&, const std::string&)> change;  // gets the new file's text
    };
    const std::vector<Case> cases = {
        {"OtherInode",
         [](MemOutbox& f, const std::string& text) {
             f.bytes = text;
             ++f.inode;
         }},
        {"OtherInodeLongerThanTheOld",
         [](MemOutbox& f, const std::string& text) {
             f.bytes = text + std::string(4096, ' ');
             ++f.inode;
         }},
        {"SameInodeCutShorter", [](MemOutbox& f, const std::string& text) { f.bytes = text; }},
        {"SameInodeEmptied", [](MemOutbox& f, const std::string&) { f.bytes.clear(); }},
    };
    const std::string pay = R"({"type":"pay","from":"a","to":"b","asset":0,"milli":5})";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChainWriter old_writer;
        MemOutbox file;
        for (int i = 1; i <= 4; ++i)
            file.bytes += old_writer.next("{\"old\":" + std::to_string(i) + "}") + "\n";
        file.bytes += "{\"n\":5,";  // an unfinished line in `buf`
        OutboxReader r = outbox_reader_new("data/outbox.jsonl", 2);
        EXPECT_EQ(read_new_lines(r, file).size(), 2u);
        EXPECT_FALSE(r.replaced);

        ChainWriter new_writer;
        std::string fresh = new_writer.next(pay) + "\n";
        fresh += new_writer.next("{}") + "\n";
        c.change(file, fresh);
        EXPECT_TRUE(read_new_lines(r, file).empty());
        EXPECT_TRUE(r.replaced);
        EXPECT_EQ(replaced_notice(r),
                  "data/outbox.jsonl was replaced or cut shorter; reading it from its first line");
        EXPECT_EQ(r.offset, 0u);
        EXPECT_EQ(r.buf, "");
        EXPECT_EQ(r.next_n, 1u);
        EXPECT_EQ(r.last_hash, kZeroHash);
        EXPECT_EQ(r.lines_ok, 0u);
        EXPECT_TRUE(r.chain_ok);
        EXPECT_EQ(r.skip_through, 2u);                 // the mark is the caller's to set
        EXPECT_TRUE(read_new_lines(r, file).empty());  // and nothing is read until it has

        r.skip_through = 0;
        r.replaced = false;
        if (c.name == "SameInodeEmptied") {
            EXPECT_TRUE(read_new_lines(r, file).empty());
            file.bytes = fresh;
        }
        EXPECT_EQ(bodies(read_new_lines(r, file)), (OutboxLines{{pay, 1}, {"{}", 2}}));
        EXPECT_TRUE(r.chain_ok);
        EXPECT_FALSE(r.replaced);
    }
}

TEST(ReadNewLines, FileReplacedOnDiskIsNoticedByItsInode) {
    harlune::test::TempDir dir;
    const auto path = dir.path() / "outbox.jsonl";
    ChainWriter w;
    ASSERT_FALSE(append_line(path, w.next("{\"a\":1}")));
    OutboxReader r = outbox_reader_new(path, 0);
    EXPECT_EQ(read_new_lines(r).size(), 1u);

    // Same length, new file: only its identity tells.
    ChainWriter v;
    ASSERT_FALSE(append_line(dir.path() / "next.jsonl", v.next("{\"a\":2}")));
    std::filesystem::rename(dir.path() / "next.jsonl", path);
    EXPECT_TRUE(read_new_lines(r).empty());
    ASSERT_TRUE(r.replaced);
    r.replaced = false;
    EXPECT_EQ(bodies(read_new_lines(r)), (OutboxLines{{"{\"a\":2}", 1}}));
    EXPECT_FALSE(r.replaced);
}

// The bytes handed on are the bytes checked, whatever the writer does to the file between and during
// reads: rewriting a line in place (here in Latin-1, its hash recomputed over those bytes), truncating
// and writing again. No body that is not UTF-8 is ever handed on.
TEST(ReadNewLines, RewritesAndTruncationsNeverHandOnUncheckedBytes) {
    const std::string pay = R"({"type":"pay","from":"a","to":"b","asset":0,"milli":5})";
    const std::string utf8 = "{\"item\":\"minecraft:caf\xC3\xA9s\"}";
    const std::string latin1 = "{\"item\":\"minecraft:caf\xE9s\" }";  // as long as utf8
    ChainWriter w;
    const std::string l1 = w.next(pay) + "\n";
    ChainWriter lw = w;
    const std::string bad = line_text(2, w.last, "{}", std::string(64, 'f')) + "\n";
    const std::string good2 = w.next(utf8) + "\n";
    const std::string latin2 = lw.next(latin1) + "\n";
    ASSERT_EQ(good2.size(), latin2.size());

    struct Case {
        std::string name;
        std::string first;                               // the file at the first call
        std::function<void(std::string&)> during_first;  // the writer, half way through the first call
        std::function<void(std::string&)> between;       // the writer, between the calls
        OutboxLines want_first;
        bool chain_ok = false;
    };
    const std::vector<Case> cases = {
        // What was read is what is checked and handed on: the rewrite comes after the line was read.
        {"NextLineRewrittenInPlaceAfterItWasRead",
         l1 + good2,
         [&](std::string& f) { f.replace(l1.size(), latin2.size(), latin2); },
         nullptr,
         {{pay, 1}, {utf8, 2}},
         true},
        {"LineBehindABreakRewrittenInPlaceBetweenCalls",
         l1 + bad + good2,
         nullptr,
         [&](std::string& f) { f.replace(l1.size() + bad.size(), latin2.size(), latin2); },
         {{pay, 1}}},
        {"TruncatedBehindABreakThenWrittenAgain",
         l1 + bad + good2,
         nullptr,
         [&](std::string& f) {
             f.resize(l1.size() + bad.size());
             f += latin2 + "  \n";
         },
         {{pay, 1}}},
    };
    for (std::size_t max_read : {SIZE_MAX, std::size_t{7}})
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + (max_read == 7 ? " (short reads)" : ""));
            MemOutbox file;
            file.max_read = max_read;
            file.bytes = c.first;
            bool fired = false;
            file.after_read_to_end = [&](std::string& f) {
                if (!fired && c.during_first) c.during_first(f);
                fired = true;
            };
            OutboxReader r = outbox_reader_new("outbox.jsonl", 0);
            OutboxLines got = read_new_lines(r, file);
            EXPECT_EQ(bodies(got), c.want_first);
            if (c.between) c.between(file.bytes);
            for (int i = 0; i < 3; ++i) {
                OutboxLines more = read_new_lines(r, file);
                got.insert(got.end(), more.begin(), more.end());
            }
            for (const auto& line : got) EXPECT_TRUE(harlune::text::is_valid_utf8(line.body)) << line.n;
            EXPECT_EQ(bodies(got), c.want_first);
            EXPECT_EQ(r.chain_ok, c.chain_ok);
        }
}
