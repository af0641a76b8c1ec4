#pragma once
#include <string_view>

#include "core/ledger/ledger_entry.hpp"

namespace harlune {

// The chain head a stored line carries: set when its meta is an object whose member "h" is a
// string (the last "h" when there are several). `hex` points into the line.
struct StoredHead {
    bool present = false;
    std::string_view hex;
};

// The fast way through a journal line at open: reads a line in the form journal_append writes
// (compact; members kind, seq, deltas, then aux and meta when present, in that order; strings
// without escapes; a meta object whose members are strings, integers, true, false or null)
// straight into its validated form, reusing `out`'s storage, and finds its head.
//
// Returns false for every other line (white space, other key orders, escapes, nested meta, a
// fact, kind 9, numbers out of the written range, texts that do not convert, broken JSON); the
// caller then reads it with entry_from_json and convert_entry_into. True only where those two
// succeed with the same validated entry and the same head, so this never changes what a line
// means or which error it gives. `out` and `head` are unspecified after false. Pure.
bool convert_written_line(std::string_view line, LedgerEntry& out, StoredHead& head);

}  // namespace harlune
