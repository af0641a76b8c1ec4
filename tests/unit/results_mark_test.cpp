#include "core/outbox/results_mark.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/outbox/held_lines.hpp"
#include "test_util/mem_outbox.hpp"
#include "test_util/outbox_lines.hpp"
#include "test_util/temp_dir.hpp"

using namespace harlune;

TEST(MaxResultN, IsTheLargestUnsignedIntegerNOfTheLinesThatAreJson) {
    struct Case {
        const char* name;
        std::string text;
        std::uint64_t mark;
    };
    const Case cases[] = {
        {"answers in any order", "{\"n\":3,\"ok\":true,\"result\":{}}\n{\"n\":7,\"ok\":true}\n{\"n\":5}\n",
         7},
        {"crlf and a last line without line feed", "{\"n\":4}\r\n{\"n\":9}", 9},
        {"lines that are not json are skipped", "{\"n\":2}\n{\"n\":50\ngarbage\n\n{\"n\":3} x\n", 2},
        {"n that is not an unsigned integer is skipped",
         "{\"n\":-1}\n{\"n\":2.5}\n{\"n\":\"9\"}\n{\"n\":null}\n[{\"n\":8}]\n{\"m\":{\"n\":8}}\n{\"n\":1}\n",
         1},
        {"the last of a repeated key counts", "{\"n\":9,\"n\":2}\n", 2},
        {"largest u64", "{\"n\":18446744073709551615}\n", 18446744073709551615ull},
        {"no numeric n", "{\"error\":\"x\",\"ok\":false}\n", 0},
        {"empty file", "", 0},
        {"a line that is not utf-8 costs only itself", "{\"n\":5}\n\xFF\n{\"n\":\"\xC3\"}\n{\"n\":4}\n", 5},
        {"a bad byte inside the answer of the largest n", "{\"n\":2}\n{\"n\":9,\"result\":\"\xFF\"}\n", 2},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        std::ofstream(dir.path() / "results.jsonl", std::ios::binary) << c.text;
        EXPECT_EQ(max_result_n(dir.path() / "results.jsonl"), c.mark) << c.name;
    }
}

TEST(MaxResultN, MissingFileGivesZero) {
    test::TempDir dir;
    EXPECT_EQ(max_result_n(dir.path() / "results.jsonl"), 0u);
    EXPECT_EQ(max_result_n(dir.path()), 0u);  // a directory cannot be read as text
}

// The lines journaled before a restart are looked up by "n" and "hash": the same outbox holds them, a new
// outbox that started again at line 1 does not, even where its lines repeat the numbers.
TEST(OutboxHoldsLines, FindsALineOnlyByItsNumberAndVerifiedHash) {
    harlune::test::ChainWriter old_chain;
    std::string text = old_chain.next(R"({"a":1})") + "\r\n\n";
    const std::string h1 = old_chain.last;
    text += "  " + old_chain.next(R"({"a":2})") + "  \n";
    const std::string h2 = old_chain.last;
    harlune::test::ChainWriter new_chain;
    new_chain.next(R"({"b":1})");
    const std::string g1 = new_chain.last;
    // A line that claims h2 as its own hash without hashing to it.
    const std::string forged = harlune::test::line_text(3, h2, R"({"x":0})", h1);

    harlune::test::MemOutbox file;
    file.bytes = text + forged + "\n";
    file.max_read = 5;  // lines cut across many reads
    const std::vector<harlune::LineId> asked = {{2, h2}, {1, g1}, {1, h2}, {3, h1}, {1, h1}};
    EXPECT_EQ(harlune::outbox_holds_lines("outbox.jsonl", asked, file),
              (std::vector<bool>{true, false, false, false, true}));

    file.bytes = text.substr(0, text.size() - 1);  // the last line without its "\n"
    EXPECT_EQ(harlune::outbox_holds_lines("outbox.jsonl", {{2, h2}}, file), (std::vector<bool>{true}));
    file.missing = true;
    EXPECT_EQ(harlune::outbox_holds_lines("outbox.jsonl", {{2, h2}}, file), (std::vector<bool>{false}));
    EXPECT_TRUE(harlune::outbox_holds_lines("outbox.jsonl", {}, file).empty());
}
