// The journal read a chunk at a time for the journal server: the same lines whatever the chunk, read and
// reply sizes; a line longer than a chunk; a torn last line; the length taken at the start of a pull.
#include "core/journal/journal_read_from.hpp"

#include <gtest/gtest.h>

#include <string>

#include "unit/support/journal_lines.hpp"
#include "unit/support/mem_journal_io.hpp"

namespace harlune {
namespace {

using test::MemJournalIo;

std::string line(std::uint64_t seq, std::size_t pad = 0) {
    return test::padded_entry_line(seq, pad);
}

struct Pull {
    std::string reply;
    std::optional<std::string> error;
    bool operator==(const Pull&) const = default;
};

// Everything the reader gives for `file`, asking for `want` bytes at a time.
Pull pull(const std::string& file, std::uint64_t from, std::uint64_t limit, std::size_t chunk,
          std::size_t max_read, std::size_t want) {
    MemJournalIo io;
    io.exists_ = true;
    io.file = file;
    io.max_read = max_read;
    auto f = io.open_read("j");
    JournalReadFrom reader(**f, from, limit, chunk);
    Pull out;
    for (int calls = 0; calls < 10'000; ++calls) {
        std::string part;
        auto more = reader.append_to(part, want);
        out.reply += part;
        if (!more) {
            out.error = more.error().message;
            break;
        }
        if (!*more) break;
        EXPECT_GE(part.size(), want);  // only the end gives less than was asked for
    }
    return out;
}

TEST(JournalReadFrom, KeepsTheSameLinesWhateverTheChunkReadAndReplySizes) {
    const std::string longer = line(2, 300);  // longer than every chunk below but the last
    const std::string file = line(1) + "\n\n" + longer + "\r\n" + "not an entry\n  \n" + line(3) + "\n" +
                             line(0) + "\n" + line(4);  // the last line lacks its "\n" but reads
    const Pull want{longer + "\n" + line(3) + "\n" + line(4) + "\n", std::nullopt};
    for (std::size_t chunk : {1u, 7u, 64u, 8192u}) {
        for (std::size_t max_read : {1u, 5u, 4096u}) {
            for (std::size_t reply : {1u, 50u, 1u << 20}) {
                EXPECT_EQ(pull(file, 2, UINT64_MAX, chunk, max_read, reply), want)
                    << chunk << " " << max_read << " " << reply;
            }
        }
    }
}

TEST(JournalReadFrom, ATornLastLineThatDoesNotReadIsSkipped) {
    const std::string torn = line(2).substr(0, 20);
    for (std::size_t chunk : {3u, 8192u}) {
        EXPECT_EQ(pull(line(1) + "\n" + torn, 0, UINT64_MAX, chunk, 4096, 1), (Pull{line(1) + "\n", {}}));
    }
}

TEST(JournalReadFrom, ReadsOnlyUpToTheLengthTakenAtTheStart) {
    // An append that lands after the pull started is not part of its reply.
    const std::string first = line(1) + "\n" + line(2) + "\n";
    const std::string file = first + line(3) + "\n";
    for (std::size_t chunk : {4u, 8192u}) {
        EXPECT_EQ(pull(file, 0, first.size(), chunk, 4096, 1), (Pull{first, {}}));
        EXPECT_EQ(pull(file, 0, 0, chunk, 4096, 1), (Pull{}));
    }
}

TEST(JournalReadFrom, ALineThatIsNotUtf8EndsTheReadAfterTheLinesBefore) {
    const std::string file = line(1) + "\n" + "{\"kind\":1,\"seq\":2,\"x\":\"\xff\"}\n" + line(3) + "\n";
    EXPECT_EQ(pull(file, 0, UINT64_MAX, 16, 4096, 1),
              (Pull{line(1) + "\n", "line 2: stream did not contain valid UTF-8 at byte offset " +
                                        std::to_string(line(1).size() + 24)}));
}

TEST(JournalReadFrom, AReplyStopsBeforeTheLineThatWouldPassItsBound) {
    const std::string a = line(1) + "\n", b = line(2, 40) + "\n", c = line(3) + "\n";
    MemJournalIo io;
    io.exists_ = true;
    io.file = a + "\n" + b + c;  // a blank line costs nothing
    struct Case {
        std::uint64_t reply_max;
        std::string reply;
        bool cut;
    };
    const Case cases[] = {
        {0, "", true},
        {a.size() - 1, "", true},
        {a.size(), a, true},
        {a.size() + b.size() - 1, a, true},
        {a.size() + b.size() + c.size(), a + b + c, false},
        {UINT64_MAX, a + b + c, false},
    };
    for (const auto& k : cases) {
        auto f = io.open_read("j");
        JournalReadFrom reader(**f, 0, UINT64_MAX, 16, k.reply_max);
        std::string out;
        for (int calls = 0; calls < 100; ++calls) {
            auto more = reader.append_to(out, out.size() + 1);
            ASSERT_TRUE(more);
            if (!*more) break;
        }
        EXPECT_EQ(out, k.reply) << k.reply_max;
        EXPECT_EQ(reader.cut(), k.cut) << k.reply_max;
    }
}

TEST(JournalReadFrom, StartsAtTheLineItWasSkippedTo) {
    const std::string a = line(1) + "\n", b = line(2) + "\n";
    MemJournalIo io;
    io.exists_ = true;
    io.file = "\xff\n" + a + b;  // what lies before the start is not read at all
    auto f = io.open_read("j");
    ASSERT_TRUE((*f)->skip(2));
    JournalReadFrom reader(**f, 2, io.file.size() - 2);
    std::string out;
    ASSERT_TRUE(reader.append_to(out, 1 << 20));
    EXPECT_EQ(out, b);
}

}  // namespace
}  // namespace harlune
