#pragma once
// The text of a journal line as the writer stores it. Its member order and compact spelling are exactly
// what convert_written_line reads fast at open, so the two change together.

#include <string>
#include <string_view>

#include "core/json/json_value.hpp"
#include "core/records/entry.hpp"

namespace harlune {

// Appends the journal line of `entry` with `meta` in place of the entry's own meta: compact JSON
// with the members kind, seq, deltas (cls, owner, asset, amt), aux (orderId, give, want, price;
// only those present) when the entry has one, fact (ns, kind, subject, value, tick) when it has
// one, and meta in canonical form, in that order, then "\n". Texts are written as they are held.
void append_journal_line(std::string& out, const Entry& entry, const JsonValue& meta);

// The same line with the entry's own meta and its member "h" set to `head_hex` (a meta that is not an
// object counts as an empty one): what the writer stores.
void append_journal_line_with_head(std::string& out, const Entry& entry, std::string_view head_hex);

}  // namespace harlune
