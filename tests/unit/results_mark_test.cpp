#include <gtest/gtest.h>

#include <fstream>

#include "core/outbox/results_mark.hpp"
#include "test_util/temp_dir.hpp"

using namespace harlune;

TEST(MaxResultN, IsTheLargestUnsignedIntegerNOfTheLinesThatAreJson) {
    struct Case {
        const char* name;
        std::string text;
        std::uint64_t mark;
    };
    const Case cases[] = {
        {"answers in any order", "{\"n\":3,\"ok\":true,\"result\":{}}\n{\"n\":7,\"ok\":true}\n{\"n\":5}\n", 7},
        {"crlf and a last line without line feed", "{\"n\":4}\r\n{\"n\":9}", 9},
        {"lines that are not json are skipped", "{\"n\":2}\n{\"n\":50\ngarbage\n\n{\"n\":3} x\n", 2},
        {"n that is not an unsigned integer is skipped",
         "{\"n\":-1}\n{\"n\":2.5}\n{\"n\":\"9\"}\n{\"n\":null}\n[{\"n\":8}]\n{\"m\":{\"n\":8}}\n{\"n\":1}\n", 1},
        {"the last of a repeated key counts", "{\"n\":9,\"n\":2}\n", 2},
        {"largest u64", "{\"n\":18446744073709551615}\n", 18446744073709551615ull},
        {"no numeric n", "{\"error\":\"x\",\"ok\":false}\n", 0},
        {"empty file", "", 0},
        {"not utf-8", "{\"n\":5}\n\xFF\n", 0},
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
