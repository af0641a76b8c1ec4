// Reading a whole small JSON file.
#include "core/json/json_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/json/json_write.hpp"

namespace harlune {
namespace {

// Each test gets its own scratch directory under the system temp path, and TearDown removes it
// with everything written there.
class JsonFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The directory name joins the run's random seed and the current test's name, so no two
        // tests in one run share a directory.
        dir_ = std::filesystem::temp_directory_path() /
               ("harlune_json_file_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path write(const std::string& name, std::string_view bytes) {
        auto p = dir_ / name;
        // Binary mode keeps the given bytes exactly, including the byte that is not UTF-8. The
        // temporary stream is closed at the end of this statement, so the file is complete before
        // the path is handed to the reader.
        std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    std::filesystem::path dir_;
};

TEST_F(JsonFileTest, OneValueWithWhiteSpaceAroundReads) {
    auto v = read_json_file(write("a.json", " \n{\"settled_seq\": 42}\n"));
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(canonical_json(*v), R"({"settled_seq":42})");
}

// Every way to get no value is covered: no path at all, a missing file, a directory, invalid
// UTF-8, two values in one file, an empty file and a truncated object.
TEST_F(JsonFileTest, AbsentWhenNoPathMissingNotUtf8OrNotOneValue) {
    EXPECT_FALSE(read_json_file(std::nullopt).has_value());
    EXPECT_FALSE(read_json_file(dir_ / "missing.json").has_value());
    EXPECT_FALSE(read_json_file(dir_).has_value());
    EXPECT_FALSE(read_json_file(write("b.json", "{\"a\":\"\xff\"}")).has_value());
    EXPECT_FALSE(read_json_file(write("c.json", "{} {}")).has_value());
    EXPECT_FALSE(read_json_file(write("d.json", "")).has_value());
    EXPECT_FALSE(read_json_file(write("e.json", "{\"a\":")).has_value());
}

}  // namespace
}  // namespace harlune
