#include <gtest/gtest.h>

#include "core/journal/line_reader.hpp"
#include "unit/support/mem_journal_io.hpp"

namespace harlune {
namespace {

using namespace harlune::test;

struct Read {
    std::string text;
    bool terminated;
    std::uint64_t offset;
    bool operator==(const Read&) const = default;
};

std::vector<Read> read_all(const std::string& file, std::size_t chunk, std::size_t max_read,
                           std::uint64_t limit) {
    MemJournalIo io;
    io.exists_ = true;
    io.file = file;
    io.max_read = max_read;
    auto f = io.open_read("j");
    LineReader lines(**f, limit, chunk);
    std::vector<Read> out;
    while (auto line = lines.next()) out.push_back({std::string(line->text), line->terminated, line->offset});
    EXPECT_FALSE(lines.error());
    return out;
}

TEST(LineReader, SplitsAlikeWhateverTheChunkAndReadSizes) {
    const std::string file = "a\n\nlonger line than the chunk\r\nlast";
    const std::vector<Read> want = {
        {"a", true, 0}, {"", true, 2}, {"longer line than the chunk\r", true, 3}, {"last", false, 31}};
    for (std::size_t chunk : {1u, 3u, 8u, 1024u}) {
        for (std::size_t max_read : {1u, 2u, 5u, 4096u}) {
            EXPECT_EQ(read_all(file, chunk, max_read, UINT64_MAX), want) << chunk << " " << max_read;
        }
    }
}

TEST(LineReader, StopsAtTheLimit) {
    const std::vector<Read> want = {{"ab", true, 0}, {"c", false, 3}};
    EXPECT_EQ(read_all("ab\ncd\n", 4, 2, 4), want);
    EXPECT_TRUE(read_all("ab\n", 4, 2, 0).empty());
}

}  // namespace
}  // namespace harlune
