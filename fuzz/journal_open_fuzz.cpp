// Any file contents: journal_open ends in a clean error or a repaired open, never a crash or a
// hang, and never accepts a broken chain. Its streamed reading (with reads cut short at random)
// is checked against a plain whole-text reading of the same file: same outcome, same error
// text, same entries and head, same repaired bytes, same notices. A repaired journal reopens
// cleanly with nothing more to repair. The open on two threads, with batches and read chunks cut
// small, visits the same lines with the same meta and ends alike.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/journal/blank_line.hpp"
#include "core/journal/chain_step.hpp"
#include "core/journal/journal.hpp"
#include "core/util/hex.hpp"
#include "core/util/unicode_text.hpp"
#include "tests/unit/support/mem_journal_io.hpp"

using namespace harlune;

namespace {

struct Outcome {
    bool ok = false;
    std::string error;
    std::size_t entries = 0;
    Hash32 head{};
    std::uint64_t seq = 0;
    std::string file;
    std::vector<std::string> notices;
};

// The file read whole, as simply as it can be said: the torn tail repaired first, whatever its bytes,
// then the whole text checked for UTF-8, then every line read, then the chain checked.
Outcome reference(std::string text) {
    Outcome o;
    const std::string named = "journal journal.jsonl";
    if (!text.empty() && text.back() != '\n') {
        const std::size_t nl = text.rfind('\n');
        const std::size_t start = nl == std::string::npos ? 0 : nl + 1;
        if (entry_from_json(std::string_view(text).substr(start)).has_value()) {
            text.push_back('\n');
        } else {
            o.notices.push_back("journal: dropping a torn last line (" + std::to_string(text.size() - start) +
                                " bytes), never acknowledged");
            text.resize(start);
        }
    }
    o.file = text;
    if (auto bad = harlune::text::first_invalid_utf8(text)) {
        const auto line =
            1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(*bad), '\n');
        o.error = named + " line " + std::to_string(line) +
                  ": stream did not contain valid UTF-8 at byte offset " + std::to_string(*bad);
        return o;
    }
    std::vector<std::pair<std::size_t, Entry>> entries;  // with their line numbers
    std::size_t at = 0, number = 0;
    while (at < text.size()) {
        const std::size_t nl = text.find('\n', at);
        std::string_view line(text.data() + at, nl - at);
        at = nl + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (is_blank_line(line)) continue;
        auto e = entry_from_json(line);
        if (!e.has_value()) {
            o.error = named + " line " + std::to_string(number) + ": " + e.error().text();
            return o;
        }
        entries.emplace_back(number, std::move(*e));
    }
    Hash32 head{};
    for (const auto& [line, e] : entries) {
        const std::string place =
            named + " line " + std::to_string(line) + " (seq " + std::to_string(e.seq) + "): ";
        auto next = chain_step(head, e);
        if (!next) {
            o.error = place + next.error().message;
            return o;
        }
        head = *next;
        const JsonValue* h = e.meta ? e.meta->find("h") : nullptr;
        if (h != nullptr && h->is_string() && h->as_string() != hex_lower(head)) {
            o.error = place + "journal head mismatch at seq " + std::to_string(e.seq);
            return o;
        }
        o.seq = e.seq;
    }
    o.ok = true;
    o.entries = entries.size();
    o.head = head;
    return o;
}

// A journal file holding `text`, read at most `max_read` bytes at a time.
test::MemJournalIo journal_file(const std::string& text, std::size_t max_read) {
    test::MemJournalIo io;
    io.exists_ = true;
    io.file = text;
    io.max_read = max_read;
    return io;
}

// The file and notices the open left, and its error; false when it failed.
template <class Opened>
bool opened(const Opened& r, const test::MemJournalIo& io, Outcome& o) {
    o.file = io.file;
    o.notices = io.notices;
    if (!r) {
        o.error = r.error().message;
        return false;
    }
    o.ok = true;
    return true;
}

Outcome streamed(const std::string& text, std::size_t max_read) {
    test::MemJournalIo io = journal_file(text, max_read);
    Outcome o;
    auto r = journal_open("journal.jsonl", io);
    if (!opened(r, io, o)) return o;
    o.entries = r->entries.size();
    o.head = r->journal.head;
    o.seq = r->journal.seq;
    return o;
}

// journal_open_each with `threads`: the outcome, and each visited line with its meta "n".
Outcome visited(const std::string& text, std::size_t max_read, OpenThreads threads,
                std::vector<std::string>& lines) {
    test::MemJournalIo io = journal_file(text, max_read);
    Outcome o;
    auto r = journal_open_each(
        "journal.jsonl",
        [&lines](const StoredEntry& e) {
            lines.push_back(std::string(e.line()) + " " + std::to_string(e.meta_u64("n").value_or(0)) + " " +
                            std::string(e.meta_string("src").value_or("")));
        },
        io, nullptr, threads);
    if (!opened(r, io, o)) return o;
    o.head = r->head;
    o.seq = r->seq;
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::size_t max_read = size == 0 ? 1 : 1 + data[size - 1] % 13;

    const Outcome want = reference(text);
    const Outcome got = streamed(text, max_read);
    if (got.ok != want.ok || got.error != want.error || got.file != want.file ||
        got.notices != want.notices) {
        std::abort();
    }
    if (got.ok && (got.entries != want.entries || got.head != want.head || got.seq != want.seq)) std::abort();
    if (!got.ok && got.error.empty()) std::abort();

    std::vector<std::string> one_lines, two_lines;
    const Outcome one = visited(text, max_read, OpenThreads{}, one_lines);
    const std::size_t chunk = 1 + (size == 0 ? 0 : data[0] % 97u);
    const Outcome two = visited(text, max_read, OpenThreads{0, chunk}, two_lines);
    if (one.ok != two.ok || one.error != two.error || one.file != two.file || one.notices != two.notices ||
        one.head != two.head || one.seq != two.seq || one_lines != two_lines || one.ok != got.ok) {
        std::abort();
    }

    if (got.ok) {
        const Outcome again = streamed(got.file, 4096);
        if (!again.ok || !again.notices.empty() || again.file != got.file || again.head != got.head)
            std::abort();
    }
    return 0;
}
