#include "core/journal/blank_line.hpp"
#include "core/journal/chain_head.hpp"
#include "core/journal/chain_step.hpp"
#include "core/journal/convert_entry.hpp"
#include "core/journal/journal.hpp"
#include "core/journal/line_reader.hpp"
#include "core/journal/written_line.hpp"
#include "core/util/hex.hpp"
#include "core/util/unicode_text.hpp"

namespace harlune {

namespace {

Error head_mismatch(std::uint64_t seq) {
    return Error("journal head mismatch at seq " + std::to_string(seq));
}

// Repairs the unterminated last line: a tail that reads as an entry gains its "\n" and is
// kept (true); anything else was never acknowledged and is cut away (false).
Result<bool> repair_torn_tail(const std::filesystem::path& path, std::string_view tail, std::uint64_t offset,
                              JournalIo& io) {
    if (entry_from_json(tail).has_value()) {
        if (auto st = io.append_bytes(path, "\n"); !st) return std::move(st).error();
        return true;
    }
    io.notice("journal: dropping a torn last line (" + std::to_string(tail.size()) +
              " bytes), never acknowledged");
    if (auto st = io.truncate(path, offset); !st) return std::move(st).error();
    return false;
}

// Reads, chains and checks the stored lines one at a time, handing each entry on. The first
// line that does not read and the first chain fault are held while the rest of the file is
// still read, because what comes later decides which error the open ends with.
class LineChain {
  public:
    LineChain(const JournalVisitor& visit, const JournalPrefetch& prefetch)
        : visit_(visit), prefetch_(prefetch) {}

    void take(std::string_view text) {
        if (read_fault_ || is_blank_line(text)) return;
        if (convert_written_line(text, validated_, written_)) {
            if (!chain_fault_) chain(StoredEntry(text, validated_, written_));
            return;
        }
        auto read = entry_from_json(text);
        if (!read) {
            read_fault_ = Error(read.error().text());
            return;
        }
        if (chain_fault_) return;
        entry_ = std::move(read).value();
        if (!convert_entry_into(entry_, validated_)) {
            chain_fault_ = convert_error(entry_.seq, code(RejectReason::Shape));
            return;
        }
        chain(StoredEntry(text, validated_, entry_.meta ? &*entry_.meta : nullptr));
    }

    // A line that does not read wins over an earlier chain fault.
    Result<Journal> finish() {
        if (read_fault_) return *read_fault_;
        if (chain_fault_) return *chain_fault_;
        return std::move(journal_);
    }

  private:
    void chain(const StoredEntry& stored) {
        if (prefetch_) prefetch_(validated_);
        const Hash32 next = chain_head(journal_.head, validated_);
        if (auto h = stored.meta_string("h")) {
            char hex[64];
            hex_lower_into(next.data(), next.size(), hex);
            if (*h != std::string_view(hex, sizeof hex)) {
                chain_fault_ = head_mismatch(validated_.seq);
                return;
            }
        }
        journal_.head = next;
        journal_.seq = validated_.seq;
        visit_(stored);
    }

    const JournalVisitor& visit_;
    const JournalPrefetch& prefetch_;
    Journal journal_;
    std::optional<Error> read_fault_;
    std::optional<Error> chain_fault_;
    LedgerEntry validated_;  // reused: its storage outlives the lines
    WrittenMeta written_;    // of the last line read the fast way
    Entry entry_;            // the last line read the general way
};

// One pass over the file. Its faults come in this order: invalid UTF-8 anywhere, then a read
// error, then the torn-tail repair (which runs even when an earlier line does not read), then
// the first line that does not read, then the first chain fault.
Result<Journal> read_and_chain(const std::filesystem::path& path, std::uint64_t size,
                               const JournalVisitor& visit, const JournalPrefetch& prefetch, JournalIo& io) {
    auto file = io.open_read(path);
    if (!file) return std::move(file).error();
    LineReader lines(**file, size);
    LineChain chain(visit, prefetch);
    while (auto line = lines.next()) {
        // A "\n" is never inside a UTF-8 sequence, so line by line is the same test as whole.
        if (!text::is_valid_utf8(line->text)) return Error("stream did not contain valid UTF-8");
        if (!line->terminated) {
            // The last line; every byte before it was valid, so it may be repaired now.
            auto kept = repair_torn_tail(path, line->text, line->offset, io);
            if (!kept) return std::move(kept).error();
            if (!*kept) break;
        }
        std::string_view text = line->text;
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        chain.take(text);
    }
    if (lines.error()) return *lines.error();
    return chain.finish();
}

}  // namespace

Result<Journal> journal_open_each(const std::filesystem::path& path, const JournalVisitor& visit,
                                  JournalIo& io, const JournalPrefetch& prefetch) {
    if (path.has_parent_path()) {
        if (auto st = io.create_directories(path.parent_path()); !st) return std::move(st).error();
    }
    Journal journal;
    if (auto size = io.file_size(path)) {
        auto read = read_and_chain(path, *size, visit, prefetch, io);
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
    // Every line handed on has read already, so reading it again cannot fail.
    auto journal = journal_open_each(
        path, [&entries](const StoredEntry& e) { entries.push_back(*entry_from_json(e.line())); }, io);
    if (!journal) return std::move(journal).error();
    return JournalOpen{std::move(journal).value(), std::move(entries)};
}

}  // namespace harlune
