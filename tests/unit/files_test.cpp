#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/util/files.hpp"
#include "test_util/temp_dir.hpp"

namespace fs = std::filesystem;

TEST(AppendLine, CreatesMissingDirectoriesThenOnlyAppends) {
    harlune::test::TempDir dir;
    fs::path p = dir.path() / "a" / "b" / "results.jsonl";
    ASSERT_FALSE(harlune::append_line(p, "{\"n\":1}"));
    ASSERT_FALSE(harlune::append_line(p, "{\"n\":2}"));
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "{\"n\":1}\n{\"n\":2}\n");
}

TEST(AppendLine, ReportsAFailure) {
    harlune::test::TempDir dir;
    fs::create_directories(dir.path() / "d");
    EXPECT_TRUE(harlune::append_line(dir.path() / "d", "x"));  // a directory cannot take a line
}
