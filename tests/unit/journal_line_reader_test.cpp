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

// Keeps every buffer handed over and gives fresh ones of a given size, so that a line read
// from a buffer that was written over would show.
class KeepEveryBuffer final : public LineBuffers {
  public:
    explicit KeepEveryBuffer(std::size_t fresh) : fresh_(fresh) {}
    std::vector<char> turn(std::vector<char> full) override {
        kept_.push_back(std::move(full));
        return std::vector<char>(fresh_, '#');
    }
    std::size_t turns() const { return kept_.size(); }

  private:
    std::size_t fresh_;
    std::vector<std::vector<char>> kept_;
};

TEST(LineReader, LinesStayValidInTheBuffersItHandsOver) {
    const std::string file = "a\n\nlonger line than the chunk\r\nb\ncd\nlast";
    const std::vector<Read> want = {
        {"a", true, 0},  {"", true, 2},    {"longer line than the chunk\r", true, 3},
        {"b", true, 31}, {"cd", true, 33}, {"last", false, 36}};
    for (std::size_t chunk : {1u, 3u, 8u, 1024u}) {
        for (std::size_t fresh : {0u, 2u, 4096u}) {
            for (std::size_t turn_every : {0u, 1u, 2u}) {  // also turned by the caller after lines
                SCOPED_TRACE(std::to_string(chunk) + " " + std::to_string(fresh) + " " +
                             std::to_string(turn_every));
                MemJournalIo io;
                io.exists_ = true;
                io.file = file;
                io.max_read = 5;
                auto f = io.open_read("j");
                KeepEveryBuffer buffers(fresh);
                LineReader lines(**f, UINT64_MAX, chunk, &buffers);
                std::vector<std::string_view> texts;
                std::vector<Read> got;
                while (auto line = lines.next()) {
                    texts.push_back(line->text);
                    got.push_back({std::string(line->text), line->terminated, line->offset});
                    if (turn_every != 0 && texts.size() % turn_every == 0) lines.turn();
                }
                const std::vector<char> last = lines.release();
                EXPECT_EQ(got, want);
                // Read again only now, after every turn: nothing was written over.
                ASSERT_EQ(texts.size(), want.size());
                for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(texts[i], want[i].text);
                if (chunk < 8) {
                    EXPECT_GT(buffers.turns(), 0u);
                }
            }
        }
    }
}

}  // namespace
}  // namespace harlune

namespace harlune {
namespace {

// A pool of buffers handed round in turn, as the open's batches are: the buffer handed over comes back
// only after every other one.
class RoundRobinBuffers final : public LineBuffers {
  public:
    explicit RoundRobinBuffers(std::size_t count) : pool_(count) {}
    std::vector<char> turn(std::vector<char> full) override {
        pool_[next_] = std::move(full);
        next_ = (next_ + 1) % pool_.size();
        return std::move(pool_[next_]);
    }
    // Capacities of the buffers in the pool, plus `held` (the reader's current one).
    std::size_t grown(std::size_t limit, const std::vector<char>* held = nullptr) const {
        std::size_t n = held != nullptr && held->capacity() > limit ? 1 : 0;
        for (const auto& b : pool_) n += b.capacity() > limit ? 1 : 0;
        return n;
    }

  private:
    std::vector<std::vector<char>> pool_;
    std::size_t next_ = 0;
};

// One line far longer than the chunk grows the buffer it lies in, and no other: once it has gone round,
// every buffer is back at the chunk size, whichever way the turns come.
TEST(LineReader, ALongLineGrowsOneBufferAndNotThePool) {
    constexpr std::size_t kChunk = 64;
    std::string file;
    for (int i = 0; i < 200; ++i) file += "short line " + std::to_string(i) + "\n";
    const std::string long_line(100 * kChunk, 'x');
    file += long_line + "\n";
    for (int i = 0; i < 200; ++i) file += "after " + std::to_string(i) + "\n";
    for (std::size_t turn_every : {0u, 3u}) {
        SCOPED_TRACE(turn_every);
        MemJournalIo io;
        io.exists_ = true;
        io.file = file;
        auto f = io.open_read("j");
        RoundRobinBuffers buffers(8);
        LineReader lines(**f, UINT64_MAX, kChunk, &buffers);
        std::size_t count = 0, most_grown = 0;
        bool seen_long = false;
        while (auto line = lines.next()) {
            ++count;
            seen_long = seen_long || line->text == long_line;
            most_grown = std::max(most_grown, buffers.grown(4 * kChunk));
            if (turn_every != 0 && count % turn_every == 0) lines.turn();
        }
        EXPECT_TRUE(seen_long);
        EXPECT_EQ(count, 401u);
        EXPECT_LE(most_grown, 1u);
        EXPECT_EQ(buffers.grown(4 * kChunk), 0u);
    }
}

}  // namespace
}  // namespace harlune
