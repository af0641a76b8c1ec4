#pragma once
// What the journal open hands its visitors: one entry as its stored line, its validated form and its meta,
// so that replay applies without converting again and boot reads the meta marks it needs. The fast and the
// general reading path give the same view.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/journal/written_line.hpp"
#include "core/json/json_value.hpp"
#include "core/ledger/ledger_entry.hpp"

namespace harlune {

// One stored journal entry as the open hands it on: its line, its validated form and the
// members of its meta, however the line was read. A view: valid only while the open is at
// this line.
class StoredEntry {
  public:
    // A line read the fast way, with its meta as written.
    StoredEntry(std::string_view line, const LedgerEntry& validated, const WrittenMeta& meta)
        : line_(line), validated_(validated), written_(&meta) {}
    // A line read by entry_from_json, with the entry's meta (nullptr when it has none).
    StoredEntry(std::string_view line, const LedgerEntry& validated, const JsonValue* meta)
        : line_(line), validated_(validated), value_(meta) {}

    // The line as stored, without its line end; it reads with entry_from_json.
    std::string_view line() const { return line_; }
    const LedgerEntry& validated() const { return validated_; }

    // Meta member `key` when the meta is an object and the member an unsigned integer, or a
    // string (escapes decoded); none otherwise. A repeated key counts with its last value.
    std::optional<std::uint64_t> meta_u64(std::string_view key) const;
    std::optional<std::string_view> meta_string(std::string_view key) const;

  private:
    std::string_view line_;
    const LedgerEntry& validated_;
    const WrittenMeta* written_ = nullptr;
    const JsonValue* value_ = nullptr;
};

}  // namespace harlune
