#pragma once
// The settled seq read from the settlement file, and the entries still waiting for settlement.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/json/json_value.hpp"

namespace harlune {

// The settlement file's "settled_seq" when `file` is an object whose member is a non-negative JSON
// integer within 64 bits; none otherwise (a missing member, null, a fraction, a negative number, text).
std::optional<std::uint64_t> settled_seq_of(const std::optional<JsonValue>& file);

// settled_seq_of the file at `settlement_path` (none when the path is unset, the file is missing,
// unreadable or not JSON). Blocking file read; takes no lock.
std::optional<std::uint64_t> read_settled_seq_file(
    const std::optional<std::filesystem::path>& settlement_path);

// Journal entries not yet settled: head minus settled, 0 when settled is the larger; every entry when
// nothing is settled.
inline std::uint64_t pending_entries(std::uint64_t head, std::uint64_t settled) {
    return head > settled ? head - settled : 0;
}

}  // namespace harlune
