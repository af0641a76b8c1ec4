// The sparse seq index a pull starts from: a start that skips nothing the pull would send and leaves
// at most about one spacing of lines to read before the first one it sends; kept up as the file grows;
// started over when the file is shorter than what was indexed.
#include "core/journal/journal_seq_index.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/support/journal_lines.hpp"
#include "unit/support/mem_journal_io.hpp"

namespace harlune {
namespace {

using test::MemJournalIo;
using test::padded_entry_line;

struct Stored {
    std::uint64_t offset;
    std::uint64_t seq;  // 0 for a line that is no entry
};

// A journal of the given seqs (0: a line that is no entry) and where each line starts.
std::pair<std::string, std::vector<Stored>> journal_of(const std::vector<std::uint64_t>& seqs) {
    std::string file;
    std::vector<Stored> stored;
    for (std::size_t i = 0; i < seqs.size(); ++i) {
        stored.push_back({file.size(), seqs[i]});
        file += (seqs[i] == 0 ? std::string("not an entry") : padded_entry_line(seqs[i], i % 7 * 10)) + "\n";
    }
    return {file, stored};
}

// The start must be a line start before which no line holds a seq of at least `from`, and the lines
// between it and the first such line must be fewer than `spacing` bytes plus one line.
void expect_good_start(const std::vector<Stored>& stored, std::uint64_t start, std::uint64_t from,
                       std::uint64_t spacing, std::size_t longest) {
    std::optional<std::uint64_t> first_wanted;
    bool at_line_start = start == 0;
    for (const auto& s : stored) {
        if (s.offset == start) at_line_start = true;
        if (s.offset < start) {
            EXPECT_TRUE(s.seq == 0 || s.seq < from) << "skips seq " << s.seq;
        }
        if (!first_wanted && s.seq != 0 && s.seq >= from) first_wanted = s.offset;
    }
    EXPECT_TRUE(at_line_start) << start;
    if (first_wanted) {
        EXPECT_LT(*first_wanted - start, spacing + longest) << "from " << from;
    }
}

// Every start `index` gives for `froms` on the file in `io` is a good one.
void expect_good_starts(JournalSeqIndex& index, MemJournalIo& io, const std::vector<Stored>& stored,
                        std::initializer_list<std::uint64_t> froms, std::uint64_t spacing) {
    for (std::uint64_t from : froms) {
        auto start = index.start_for(io, "j", io.file.size(), from);
        ASSERT_TRUE(start) << start.error().message;
        expect_good_start(stored, *start, from, spacing, 200);
    }
    EXPECT_EQ(index.indexed_bytes(), io.file.size());
}

TEST(JournalSeqIndex, StartsEveryPullAtMostAboutOneSpacingBeforeItsFirstLine) {
    std::vector<std::uint64_t> seqs;
    for (std::uint64_t s = 1; s <= 400; ++s) seqs.push_back(s);
    seqs.insert(seqs.begin() + 100, 0);  // lines that are no entry add nothing
    seqs.insert(seqs.begin() + 200, 0);
    auto [file, stored] = journal_of(seqs);
    MemJournalIo io;
    io.exists_ = true;
    io.file = file;
    for (std::uint64_t spacing : {1u, 500u, 4096u, 1u << 20}) {
        JournalSeqIndex index(spacing);
        expect_good_starts(index, io, stored, {0, 1, 2, 57, 200, 399, 400, 401, 100000}, spacing);
    }
}

TEST(JournalSeqIndex, SeqsOutOfOrderNeverMakeAPullSkipALine) {
    // A seq stored after a higher one is still sent to a pull that wants it.
    auto [file, stored] = journal_of({1, 2, 3, 9, 4, 5, 6, 7, 8, 10, 11, 12});
    MemJournalIo io;
    io.exists_ = true;
    io.file = file;
    JournalSeqIndex index(1);
    expect_good_starts(index, io, stored, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, 1);
}

TEST(JournalSeqIndex, FollowsAGrowingFileAndStartsOverOnAShorterOne) {
    MemJournalIo io;
    io.exists_ = true;
    std::vector<std::uint64_t> seqs;
    for (std::uint64_t s = 1; s <= 50; ++s) seqs.push_back(s);
    auto [whole, stored] = journal_of(seqs);
    const std::uint64_t half = stored[25].offset;
    JournalSeqIndex index(100);

    // Half the file, then a line still being appended: only whole lines are indexed.
    io.file = whole.substr(0, half + 10);
    ASSERT_TRUE(index.start_for(io, "j", io.file.size(), 5));
    EXPECT_EQ(index.indexed_bytes(), half);
    io.file = whole;
    expect_good_starts(index, io, stored, {3, 30, 50}, 100);

    // Another, shorter file under the same name (a restart that cut a tail keeps nothing in memory,
    // but a replaced file must not be read at old offsets either).
    auto [other, other_stored] = journal_of({1, 2, 3, 4, 5});
    io.file = other;
    expect_good_starts(index, io, other_stored, {1, 4, 6}, 100);
}

TEST(JournalSeqIndex, StoredLineSeqReadsTheWrittenFormFastAndOthersInFull) {
    struct Case {
        std::string line;
        std::optional<std::uint64_t> seq;
    };
    const Case cases[] = {
        {padded_entry_line(42), 42},
        {"{\"kind\":1,\"seq\":18446744073709551615}", 18446744073709551615u},
        {" {\"seq\":7,\"kind\":1,\"deltas\":[]}", 7},  // another member order: read in full
        {"[1,9,[]]", 9},                               // the array form
        {"{\"kind\":1,\"seq\":18446744073709551616}", std::nullopt},
        {"not an entry", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(stored_line_seq(c.line), c.seq) << c.line;
}

}  // namespace
}  // namespace harlune
