// Start-up replay with the file read on a second thread gives what one thread gives: the same journal,
// ledger, visits in the same order, file repairs, notices and error, whichever fault the file holds.
// Small read chunks make even short files cross many batches.
#include <gtest/gtest.h>
#include <sched.h>

#include <stdexcept>
#include <thread>

#include "core/journal/apply_entry.hpp"
#include "core/journal/chain_step.hpp"
#include "core/journal/journal_line.hpp"
#include "core/journal/journal_replay.hpp"
#include "core/ledger/reject_reason.hpp"
#include "core/util/hex.hpp"
#include "unit/support/entries.hpp"
#include "unit/support/mem_journal_io.hpp"

namespace harlune {
namespace {

using namespace harlune::test;

constexpr std::string_view kDia = "minecraft:nether_star";

// Stored lines of deposits and transfers 1..n, chained from zero, each with "h" and "n"; the seq
// `skip`, when set, is left out, so that the ledger refuses the line after it.
std::vector<std::string> chained_lines(std::uint64_t n, std::uint64_t skip = 0) {
    std::vector<std::string> lines;
    Hash32 head{};
    for (std::uint64_t seq = 1; seq <= n; ++seq) {
        if (seq == skip) continue;
        Entry e = seq % 3 == 0 ? transfer_record(seq, seq - 1, seq, kDia, 100)
                               : deposit_record(seq, seq, kDia, 1000);
        e.meta = JsonValue::Object{{"n", JsonValue(seq)}};
        head = *chain_step(head, e);
        JsonValue meta = *e.meta;
        meta.set("h", JsonValue(hex_lower(head)));
        std::string line;
        append_journal_line(line, e, meta);
        line.pop_back();
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

// The line without its meta "h" member (its head is then computed but not compared).
std::string without_head(std::string line) {
    // The meta is written in key order: "h" comes before "n".
    const std::size_t at = line.find("\"h\":\"");
    line.erase(at, 5 + 64 + 2);
    return line;
}

// The line with one hexadecimal digit of its stored head changed.
std::string with_wrong_head(std::string line) {
    const std::size_t at = line.find("\"h\":\"") + 5;
    line[at] = line[at] == '0' ? '1' : '0';
    return line;
}

// The line with its stored head in upper case, which never equals the head.
std::string with_upper_head(std::string line) {
    const std::size_t at = line.find("\"h\":\"") + 5;
    for (std::size_t i = at; i < at + 64; ++i) line[i] = static_cast<char>(std::toupper(line[i]));
    return line;
}

struct Outcome {
    std::string error;
    std::uint64_t seq = 0;
    std::string head;
    std::uint64_t entries = 0;
    std::string failure;
    std::vector<std::string> visited;  // seq and meta "n" of every entry `also` received
    std::uint64_t ledger_seq = 0;
    std::uint64_t dia_vault_milli = 0;
    std::string file;
    std::vector<std::string> notices;
    Ledger ledger;
};

// Every file on the second thread, read `chunk` bytes at a time.
OpenThreads two_threads(std::size_t chunk) {
    return OpenThreads{0, chunk};
}

Outcome replay(const std::string& text, OpenThreads threads) {
    MemJournalIo io;
    io.exists_ = true;
    io.file = text;
    io.max_read = 4093;  // short reads that end anywhere in a line
    Outcome out;
    auto r = journal_open_replay(
        "j", out.ledger,
        [&out](const StoredEntry& e) {
            out.visited.push_back(std::to_string(e.validated().seq) + "/" +
                                  std::to_string(e.meta_u64("n").value_or(0)));
        },
        io, threads);
    if (!r) {
        out.error = r.error().message;
    } else {
        out.seq = r->journal.seq;
        out.head = hex_lower(r->journal.head);
        out.entries = r->entries;
        if (r->failure)
            out.failure =
                std::to_string(r->failure->seq) + " " + std::string(reject_name(r->failure->reason));
    }
    out.ledger_seq = out.ledger.seq;
    out.dia_vault_milli = out.ledger.dia_vault_milli;
    out.file = io.file;
    out.notices = io.notices;
    return out;
}

// What start-up was defined as: journal_open, then apply_entry over the list until the first refusal.
Outcome open_then_apply(const std::string& text) {
    MemJournalIo io;
    io.exists_ = true;
    io.file = text;
    Outcome out;
    auto r = journal_open("j", io);
    if (!r) {
        out.error = r.error().message;
    } else {
        out.seq = r->journal.seq;
        out.head = hex_lower(r->journal.head);
        out.entries = r->entries.size();
        for (const Entry& e : r->entries) {
            const std::uint8_t code = apply_entry(out.ledger, e);
            if (code == kApplied) continue;
            out.failure = std::to_string(e.seq) + " " + std::string(reject_name(code));
            break;
        }
    }
    out.ledger_seq = out.ledger.seq;
    out.dia_vault_milli = out.ledger.dia_vault_milli;
    out.file = io.file;
    out.notices = io.notices;
    return out;
}

TEST(JournalReplayThreads, SecondReaderThreadGivesWhatOneThreadAndTheListGive) {
    const std::vector<std::string> lines = chained_lines(41);
    const std::vector<std::string> first(lines.begin(), lines.begin() + 40);
    const std::vector<std::string> many = chained_lines(3000);  // several batches, recycled
    std::vector<std::string> no_heads = first;
    for (std::size_t i = 5; i < 15; ++i) no_heads[i] = without_head(no_heads[i]);
    no_heads[39] = without_head(no_heads[39]);
    // Seq 21 is missing: the line of seq 22 is refused, the ones after it are still chained.
    const std::vector<std::string> refused = chained_lines(40, 21);
    // Seq 2500 is missing, and some lines far apart are read the general way.
    std::vector<std::string> many_refused = chained_lines(3000, 2500);
    for (std::size_t i : {0, 700, 2498, 2499, 2998}) many_refused[i].insert(1, " ");

    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"clean", joined(first)},
        {"several batches", joined(many)},
        {"several batches, refusal late", joined(many_refused)},
        {"refusal in the middle", joined(refused)},
        {"bad UTF-8 late after a refusal", joined(many_refused) + "\xff\xfe\n" + lines[0] + "\n"},
        {"chain fault", joined({lines[0], lines[1], with_wrong_head(lines[2]), lines[3]})},
        {"chain fault late", joined(many) + with_wrong_head(lines[0]) + "\n"},
        {"read fault after a chain fault",
         joined({lines[0], with_wrong_head(lines[1]), lines[2], "?nope", lines[3]})},
        {"read fault late after many lines", joined(many) + "{\"kind\":1}\n"},
        {"line out of order", joined({lines[0], lines[2], lines[1]})},
        {"torn tail kept", joined(first) + lines[40]},
        {"torn tail cut", joined(first) + "{\"kind\":1,\"se"},
        {"torn tail cut after a read fault", "?nope\n" + joined(first) + "{\"ki"},
        {"lines without a head", joined(no_heads)},
        {"blank and CRLF lines",
         "\n" + lines[0] + "\r\n   \n\t\r\n" + lines[1] + "\r\n\xc2\xa0\n" + lines[2] + "\n\n"},
        {"does not convert",
         lines[0] +
             "\n{\"kind\":9,\"seq\":2,\"deltas\":[],\"aux\":{},\"fact\":{\"ns\":\"n\",\"kind\":\"k\","
             "\"subject\":\"s\",\"value\":\"v\",\"tick\":1}}\n" +
             lines[1] + "\n"},
        {"upper-case head", joined({lines[0], with_upper_head(lines[1]), lines[2]})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome one = replay(c.text, OpenThreads{});
        const Outcome listed = open_then_apply(c.text);
        // A chunk shorter than a line (the buffer grows), and one of several lines.
        for (std::size_t chunk : {64u, 4096u}) {
            SCOPED_TRACE(chunk);
            const Outcome two = replay(c.text, two_threads(chunk));
            for (const Outcome* o : {&one, &listed}) {
                EXPECT_EQ(two.error, o->error);
                EXPECT_EQ(two.file, o->file);
                EXPECT_EQ(two.notices, o->notices);
                if (!o->error.empty()) continue;  // the ledger is meaningless after an open error
                EXPECT_EQ(two.seq, o->seq);
                EXPECT_EQ(two.head, o->head);
                EXPECT_EQ(two.entries, o->entries);
                EXPECT_EQ(two.failure, o->failure);
                EXPECT_EQ(two.ledger_seq, o->ledger_seq);
                EXPECT_EQ(two.dia_vault_milli, o->dia_vault_milli);
                EXPECT_TRUE(two.ledger.balances == o->ledger.balances);
            }
            // Up to the line that ends the open, every entry was visited in order, on both paths.
            EXPECT_EQ(two.visited, one.visited);
        }
    }
}

// Whatever a visitor throws leaves the call as it would on one thread, and the reading thread is
// stopped and joined on the way (a thread left running would end the process).
TEST(JournalReplayThreads, VisitorThatThrowsStopsTheReaderAndPropagates) {
    MemJournalIo io;
    io.exists_ = true;
    io.file = joined(chained_lines(3000));
    Ledger ledger;
    std::uint64_t seen = 0;
    auto visit = [&seen](const StoredEntry&) {
        if (++seen == 5) throw std::runtime_error("visitor gave up");
    };
    EXPECT_THROW(journal_open_replay("j", ledger, visit, io, two_threads(4096)), std::runtime_error);
    EXPECT_EQ(seen, 5u);
}

// Notes which thread reads the file: the torn-tail notice is written by the reading side.
class ThreadNoting final : public JournalIo {
  public:
    MemJournalIo mem;
    std::thread::id noticed_on;

    Result<void> create_directories(const std::filesystem::path& d) override {
        return mem.create_directories(d);
    }
    std::optional<std::uint64_t> file_size(const std::filesystem::path& p) override {
        return mem.file_size(p);
    }
    Result<std::unique_ptr<ReadFile>> open_read(const std::filesystem::path& p) override {
        return mem.open_read(p);
    }
    Result<void> append_bytes(const std::filesystem::path& p, std::string_view b) override {
        return mem.append_bytes(p, b);
    }
    Result<void> truncate(const std::filesystem::path& p, std::uint64_t n) override {
        return mem.truncate(p, n);
    }
    Result<std::unique_ptr<AppendFile>> open_append(const std::filesystem::path& p) override {
        return mem.open_append(p);
    }
    void notice(std::string_view line) override {
        noticed_on = std::this_thread::get_id();
        mem.notice(line);
    }
};

// Restores the thread's CPU set when the test ends.
class PinnedToOneCpu {
  public:
    PinnedToOneCpu() {
        sched_getaffinity(0, sizeof saved_, &saved_);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &saved_)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        sched_setaffinity(0, sizeof one, &one);
    }
    ~PinnedToOneCpu() { sched_setaffinity(0, sizeof saved_, &saved_); }

  private:
    cpu_set_t saved_;
};

std::thread::id reading_thread(const std::string& text) {
    ThreadNoting io;
    io.mem.exists_ = true;
    io.mem.file = text;
    Ledger ledger;
    auto r = journal_open_replay("j", ledger, nullptr, io, two_threads(4096));
    EXPECT_TRUE(r.has_value());
    EXPECT_EQ(io.mem.notices.size(), 1u);
    return io.noticed_on;
}

// A process that may run on one CPU only reads on the calling thread: a second one could only
// take turns with it.
TEST(JournalReplayThreads, OneCpuKeepsTheReadingOnTheCallingThread) {
    const std::string text = joined(chained_lines(100)) + "{\"kind\":1,\"se";
    {
        PinnedToOneCpu pinned;
        EXPECT_EQ(reading_thread(text), std::this_thread::get_id());
    }
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    if (CPU_COUNT(&set) >= 2) {
        EXPECT_NE(reading_thread(text), std::this_thread::get_id());
    }
}

}  // namespace
}  // namespace harlune
