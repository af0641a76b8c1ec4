/*
 * Reads the settlement file's "settled_seq", treating an absent file or a missing or ill-typed
 * member alike as none.
 */
#include "core/settle/settled_seq.hpp"

#include "core/json/json_file.hpp"

namespace harlune {

std::optional<std::uint64_t> settled_seq_of(const std::optional<JsonValue>& file) {
    if (!file) return std::nullopt;
    const JsonValue* seq = file->find("settled_seq");
    if (seq == nullptr || !seq->is_u64()) return std::nullopt;
    return seq->as_u64();
}

std::optional<std::uint64_t> read_settled_seq_file(
    const std::optional<std::filesystem::path>& settlement_path) {
    return settled_seq_of(read_json_file(settlement_path));
}

}  // namespace harlune
