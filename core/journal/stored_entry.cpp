/*
 * Answers meta lookups for one stored entry from whichever form its meta arrived in: the written
 * members when the fast reader produced them, otherwise the parsed JSON value. A written member
 * counts as an integer only when unquoted and starting with a digit, matching a JsonValue holding
 * U64.
 */
#include "core/journal/stored_entry.hpp"

namespace harlune {

std::optional<std::uint64_t> StoredEntry::meta_u64(std::string_view key) const {
    if (written_ != nullptr) {
        const WrittenMeta::Member* m = written_->find(key);
        return m != nullptr ? WrittenMeta::as_u64(*m) : std::nullopt;
    }
    // A null value_ means the entry has no meta, so every key reads as none.
    const JsonValue* v = value_ != nullptr ? value_->find(key) : nullptr;
    if (v == nullptr || !v->is_u64()) return std::nullopt;
    return v->as_u64();
}

std::optional<std::string_view> StoredEntry::meta_string(std::string_view key) const {
    if (written_ != nullptr) {
        const WrittenMeta::Member* m = written_->find(key);
        if (m == nullptr || !m->is_string) return std::nullopt;
        return m->text;
    }
    const JsonValue* v = value_ != nullptr ? value_->find(key) : nullptr;
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return std::string_view(v->as_string());
}

}  // namespace harlune
