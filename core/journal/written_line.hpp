#pragma once
// The fast path of the journal open. Nearly every line was written by journal_append in one fixed form, so
// it is matched against that form byte by byte instead of going through the general JSON reader; any other
// line falls back to the general reader, which alone decides what it means.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/journal/text_spares.hpp"
#include "core/ledger/ledger_entry.hpp"

namespace harlune {

// The meta of a line as written: its members in line order, each a string (without escapes,
// so its bytes are its text) or a plain scalar (an integer, true, false or null) as its text.
// Views into the line.
struct WrittenMeta {
    struct Member {
        std::string_view key;
        std::string_view text;
        bool is_string = false;
    };
    static constexpr std::size_t kMaxMembers = 8;

    std::array<Member, kMaxMembers> members;
    std::size_t count = 0;  // 0 also when the line has no meta

    // The last member named `key`, as a JSON object keeps the last of a repeated key; nullptr
    // when there is none.
    const Member* find(std::string_view key) const;
    // The member's value when it is an unsigned integer (what JsonValue holds as U64).
    static std::optional<std::uint64_t> as_u64(const Member& m);
};

// The fast way through a journal line at open: reads a line in the form journal_append writes
// (compact; members kind, seq, deltas, then aux and meta when present, in that order; strings
// without escapes; a meta object of at most kMaxMembers members that are strings, integers,
// true, false or null) straight into its validated form, reusing `out`'s storage, and lists
// its meta members.
//
// Returns false for every other line (white space, other key orders, escapes, nested meta, a
// fact, kind 9, numbers out of the written range, texts that do not convert, broken JSON); the
// caller then reads it with entry_from_json and convert_entry_into. True only where those two
// succeed with the same validated entry and the same meta values, so this never changes what
// a line means or which error it gives. `out` and `meta` are unspecified after false. Pure.
bool convert_written_line(std::string_view line, LedgerEntry& out, WrittenMeta& meta);

// The same, keeping the strings `out` drops in `spares` for the next line (replay reads every
// line into one LedgerEntry).
bool convert_written_line(std::string_view line, LedgerEntry& out, WrittenMeta& meta, TextSpares& spares);

}  // namespace harlune
