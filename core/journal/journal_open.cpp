#include "core/journal/blank_line.hpp"
#include "core/journal/chain_head.hpp"
#include "core/journal/chain_step.hpp"
#include "core/journal/convert_entry.hpp"
#include "core/journal/journal.hpp"
#include "core/journal/line_reader.hpp"
#include "core/util/hex.hpp"
#include "core/util/utf8.hpp"

namespace harlune {

namespace {

// What the first pass learns: the file is UTF-8 throughout, and where its unterminated last
// line (the tail) starts.
struct Survey {
    std::uint64_t size = 0;
    std::uint64_t tail_start = 0;
    std::string tail;
};

Result<Survey> survey(const std::filesystem::path& path, std::uint64_t size, JournalIo& io) {
    auto file = io.open_read(path);
    if (!file) return std::move(file).error();
    LineReader lines(**file, size);
    Survey s;
    // A "\n" is never inside a UTF-8 sequence, so line by line is the same test as whole.
    while (auto line = lines.next()) {
        if (!is_valid_utf8(line->text)) return Error("stream did not contain valid UTF-8");
        s.size = line->offset + line->text.size() + (line->terminated ? 1 : 0);
        if (!line->terminated) {
            s.tail_start = line->offset;
            s.tail.assign(line->text);
        } else {
            s.tail_start = s.size;
        }
    }
    if (lines.error()) return *lines.error();
    return s;
}

// Repairs an unterminated last line: a tail that reads as an entry gains its "\n"; anything
// else was never acknowledged and is cut away. Returns the length of the text to read.
Result<std::uint64_t> repair_torn_tail(const std::filesystem::path& path, const Survey& s, JournalIo& io) {
    if (s.tail.empty()) return s.size;
    if (entry_from_json(s.tail).ok()) {
        if (auto st = io.append_bytes(path, "\n"); !st) return std::move(st).error();
        return s.size + 1;
    }
    io.notice("journal: dropping a torn last line (" + std::to_string(s.tail.size()) +
              " bytes), never acknowledged");
    if (auto st = io.truncate(path, s.tail_start); !st) return std::move(st).error();
    return s.tail_start;
}

Error head_mismatch(std::uint64_t seq) {
    return Error("journal head mismatch at seq " + std::to_string(seq));
}

// Reads every line, chains and checks each entry and hands it to `visit`. Reading comes first:
// after a chain fault the remaining lines are still read, and one that does not read wins.
Result<Journal> read_and_chain(const std::filesystem::path& path, std::uint64_t length,
                               const JournalVisitor& visit, JournalIo& io) {
    auto file = io.open_read(path);
    if (!file) return std::move(file).error();
    LineReader lines(**file, length);
    Journal journal;
    std::optional<Error> chain_fault;
    LedgerEntry validated;  // reused: its storage outlives the lines
    char hex[64];
    while (auto line = lines.next()) {
        std::string_view text = line->text;
        if (line->terminated && !text.empty() && text.back() == '\r') text.remove_suffix(1);
        if (is_blank_line(text)) continue;
        auto read = entry_from_json(text);
        if (!read) return Error(read.error().text());
        if (chain_fault) continue;

        Entry& e = *read;
        if (!convert_entry_into(e, validated)) {
            chain_fault = convert_error(e.seq, code(RejectReason::Shape));
            continue;
        }
        const Hash32 head = chain_head(journal.head, validated);
        const JsonValue* h = e.meta ? e.meta->find("h") : nullptr;
        if (h != nullptr && h->is_string()) {
            hex_lower_into(head.data(), head.size(), hex);
            if (h->as_string() != std::string_view(hex, sizeof hex)) {
                chain_fault = head_mismatch(e.seq);
                continue;
            }
        }
        journal.head = head;
        journal.seq = e.seq;
        visit(std::move(e), validated);
    }
    if (lines.error()) return *lines.error();
    if (chain_fault) return *chain_fault;
    return journal;
}

}  // namespace

Result<Journal> journal_open_each(const std::filesystem::path& path, const JournalVisitor& visit,
                                  JournalIo& io) {
    if (path.has_parent_path()) {
        if (auto st = io.create_directories(path.parent_path()); !st) return std::move(st).error();
    }
    Journal journal;
    if (auto size = io.file_size(path)) {
        auto s = survey(path, *size, io);
        if (!s) return std::move(s).error();
        auto length = repair_torn_tail(path, *s, io);
        if (!length) return std::move(length).error();
        auto read = read_and_chain(path, *length, visit, io);
        if (!read) return std::move(read).error();
        journal = std::move(read).value();
    }
    auto file = io.open_append(path);
    if (!file) return std::move(file).error();
    journal.path = path;
    journal.file = std::move(file).value();
    return journal;
}

Result<JournalOpen> journal_open(const std::filesystem::path& path, JournalIo& io) {
    std::vector<Entry> entries;
    auto journal = journal_open_each(
        path, [&entries](Entry&& e, const LedgerEntry&) { entries.push_back(std::move(e)); }, io);
    if (!journal) return std::move(journal).error();
    return JournalOpen{std::move(journal).value(), std::move(entries)};
}

}  // namespace harlune
