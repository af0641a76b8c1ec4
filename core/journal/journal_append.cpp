#include "core/journal/chain_step.hpp"
#include "core/journal/journal.hpp"
#include "core/journal/journal_line.hpp"
#include "core/util/hex.hpp"

namespace harlune {

Result<void> journal_append(Journal& journal, const Entry& entry) {
    if (journal.poisoned) return Error("journal writer halted after an earlier write failure");
    auto next = chain_step(journal.head, entry);
    if (!next) return std::move(next).error();
    std::string h = hex_lower(*next);

    const JsonValue* stored = entry.meta ? entry.meta->find("h") : nullptr;
    if (stored != nullptr && stored->is_string() && stored->as_string() != h) {
        return Error("journal head mismatch at seq " + std::to_string(entry.seq));
    }
    JsonValue meta = entry.meta && entry.meta->is_object() ? *entry.meta : JsonValue::object();
    meta.set("h", std::move(h));

    std::string line;
    line.reserve(512);
    append_journal_line(line, entry, meta);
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
    journal.head = *next;
    return Result<void>();
}

}  // namespace harlune
