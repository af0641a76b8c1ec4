#include "core/journal/chain_step.hpp"
#include "core/journal/journal.hpp"
#include "core/journal/journal_line.hpp"
#include "core/util/hex.hpp"

namespace harlune {

std::optional<Error> journal_refusal(const Journal& journal, const Entry& entry,
                                     const std::optional<Hash32>& next) {
    if (journal.poisoned) return Error("journal writer halted after an earlier write failure");
    if (!next) return std::nullopt;
    const JsonValue* stored = entry.meta ? entry.meta->find("h") : nullptr;
    if (stored != nullptr && stored->is_string() && stored->as_string() != hex_lower(*next)) {
        return Error("journal head mismatch at seq " + std::to_string(entry.seq));
    }
    return std::nullopt;
}

Result<void> journal_write(Journal& journal, const Entry& entry, const Hash32& next) {
    char head_hex[64];
    hex_lower_into(next.data(), next.size(), head_hex);
    std::string line;
    line.reserve(512);
    append_journal_line_with_head(line, entry, std::string_view(head_hex, sizeof head_hex));
    // The line counts only once it is on stable storage. Any failure leaves the file's end
    // unknown (a partial line, or bytes the disk has not confirmed): poison the writer so that
    // nothing is ever appended after it; the next open repairs the tail.
    if (auto st = journal.file->write_all(line); !st) {
        journal.poisoned = true;
        return st;
    }
    if (auto st = journal.file->sync(); !st) {
        journal.poisoned = true;
        return st;
    }
    journal.seq = entry.seq;
    journal.head = next;
    return Result<void>();
}

void journal_stage_reset(const Journal& journal, JournalStage& stage) {
    stage.bytes.clear();
    stage.seq = journal.seq;
    stage.head = journal.head;
    stage.entries = 0;
}

void journal_stage(JournalStage& stage, const Entry& entry, const Hash32& next) {
    char head_hex[64];
    hex_lower_into(next.data(), next.size(), head_hex);
    append_journal_line_with_head(stage.bytes, entry, std::string_view(head_hex, sizeof head_hex));
    stage.seq = entry.seq;
    stage.head = next;
    ++stage.entries;
}

std::optional<JournalWriteFailure> journal_write_stage(Journal& journal, JournalStage& stage) {
    if (stage.entries == 0) return std::nullopt;
    if (journal.poisoned)
        return JournalWriteFailure{"journal writer halted after an earlier write failure", false};
    const std::optional<std::uint64_t> before = journal.file->end();
    Result<void> st = journal.file->write_all(stage.bytes);
    if (st) st = journal.file->sync();
    if (!st) {
        // The file's end is unknown now: cut it back to where the write began, or stop writing for
        // good and let the next start repair the tail.
        JournalWriteFailure failure{st.error().message, false};
        if (before && journal.file->truncate(*before)) {
            failure.cut_back = true;
        } else {
            journal.poisoned = true;
        }
        return failure;
    }
    journal.seq = stage.seq;
    journal.head = stage.head;
    journal_stage_reset(journal, stage);
    return std::nullopt;
}

Result<void> journal_append(Journal& journal, const Entry& entry) {
    if (auto refused = journal_refusal(journal, entry, std::nullopt)) return std::move(*refused);
    auto next = chain_step(journal.head, entry);
    if (!next) return std::move(next).error();
    if (auto refused = journal_refusal(journal, entry, *next)) return std::move(*refused);
    return journal_write(journal, entry, *next);
}

}  // namespace harlune
