#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/engine/request_meta.hpp"
#include "core/journal/chain_step.hpp"
#include "core/journal/journal.hpp"
#include "core/journal/open_unit.hpp"
#include "test_util/temp_dir.hpp"
#include "unit/support/entries.hpp"
#include "unit/support/fake_journal_io.hpp"

namespace harlune {
namespace {

using namespace harlune::test;

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes requests of the given unit sizes, one deposit entry per unit entry, each unit with one write.
// Returns the file length after each unit.
std::vector<std::uint64_t> write_units(const std::filesystem::path& path,
                                       const std::vector<std::uint64_t>& sizes) {
    auto opened = journal_open(path);
    EXPECT_TRUE(opened);
    Journal& journal = opened->journal;
    JournalStage stage;
    std::vector<std::uint64_t> ends;
    std::uint64_t n = 0;
    for (std::uint64_t size : sizes) {
        journal_stage_reset(journal, stage);
        ++n;
        for (std::uint64_t i = 0; i < size; ++i) {
            Entry e = deposit_record(stage.seq + 1, 5, "minecraft:nether_star", 1000);
            e.meta = unit_meta(n, "outbox", "h" + std::to_string(n), 1, size - 1 - i, "");
            journal_stage(stage, e, *chain_step(stage.head, e));
        }
        EXPECT_FALSE(journal_write_stage(journal, stage));
        ends.push_back(std::filesystem::file_size(path));
    }
    return ends;
}

// A crash in the middle of a unit's write leaves its first entries: they are cut before the journal is
// read, with a notice; a complete last unit, or a torn line that is not an entry, is left alone.
TEST(JournalOpenUnit, IncompleteTrailingUnitIsCutAndCompleteOnesStay) {
    struct Case {
        const char* name;
        std::vector<std::uint64_t> units;
        std::size_t keep_bytes_of_last;   // bytes of the last unit's write that reached the file
        std::size_t whole_lines_of_last;  // of which whole lines
        bool cut;
    };
    const Case cases[] = {
        {"complete", {1, 3, 2}, SIZE_MAX, 2, false},
        {"two of three", {1, 3}, 0, 2, true},
        {"one of two and a torn line", {2, 2}, 40, 1, true},
        {"first entry without its line end", {1, 2}, 0, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = dir.path() / "journal.jsonl";
        const std::vector<std::uint64_t> ends = write_units(path, c.units);
        const std::string full = read_all(path);
        const std::uint64_t unit_start = ends[ends.size() - 2];
        std::string kept = full;
        if (c.keep_bytes_of_last != SIZE_MAX) {
            // The last unit's first lines, then maybe a piece of the next one.
            std::size_t pos = unit_start;
            for (std::size_t i = 0; i < c.whole_lines_of_last; ++i) pos = full.find('\n', pos) + 1;
            if (std::string_view(c.name) == "first entry without its line end") --pos;
            kept = full.substr(0, pos + c.keep_bytes_of_last);
        }
        std::ofstream(path, std::ios::binary | std::ios::trunc) << kept;

        RecordingIo io;
        auto notice = journal_cut_open_unit(path, io);
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->has_value(), c.cut);
        EXPECT_EQ(read_all(path), c.cut ? full.substr(0, unit_start) : kept);
        if (c.cut) {
            EXPECT_NE((*notice)->find("removed an incomplete request of"), std::string::npos) << **notice;
        }
        EXPECT_TRUE(journal_open(path)) << c.name;
    }
}

}  // namespace
}  // namespace harlune
