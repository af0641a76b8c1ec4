/*
 * Tests write_health, which writes the status_to_json text of a Status to health.json in the data
 * directory and leaves no health.json.tmp behind. It writes endpoint_id as its own file only when
 * the Status carries an id. A later status without an id leaves the earlier file in place. A
 * missing data directory makes it write nothing, without failing and without creating the
 * directory.
 */
#include "core/health/health_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/health/status_json.hpp"
#include "test_util/temp_dir.hpp"

using harlune::Status;
using harlune::test::TempDir;

namespace {

// Reads the whole file in binary so the bytes compare exactly. A missing file yields an empty
// string.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(WriteHealth, ReplacesTheReportAndLeavesNoTemporary) {
    TempDir dir;
    Status s;
    s.role = "primary";
    s.journal_head = std::string(64, '0');
    harlune::write_health(dir.path(), s);
    s.uptime_secs = 2;
    // The second write, with changed uptime, must replace the first report entirely, not append to
    // it.
    harlune::write_health(dir.path(), s);
    std::string want;
    harlune::status_to_json(s, want);
    EXPECT_EQ(read_file(dir.path() / "health.json"), want);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "health.json.tmp"));
    // No endpoint_id was set, so no id file may appear.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "endpoint_id"));
}

TEST(WriteHealth, EndpointIdWrittenWithoutNewlineWhenKnown) {
    TempDir dir;
    Status s;
    s.endpoint_id = std::string(64, 'e');
    harlune::write_health(dir.path(), s);
    EXPECT_EQ(read_file(dir.path() / "endpoint_id"), std::string(64, 'e'));
    // An id left by an earlier tick stays when the next status knows none.
    s.endpoint_id.reset();
    harlune::write_health(dir.path(), s);
    EXPECT_EQ(read_file(dir.path() / "endpoint_id"), std::string(64, 'e'));
}

TEST(WriteHealth, MissingDataDirWritesNothingAndDoesNotFail) {
    TempDir dir;
    Status s;
    s.endpoint_id = "id";
    // Returning normally here is the "does not fail" half of the test.
    harlune::write_health(dir.path() / "absent", s);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "absent"));
}
