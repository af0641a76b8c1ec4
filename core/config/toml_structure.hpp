#pragma once
// Table-definition rules of a TOML document, replayed statement by statement to name a redefinition the way
// the configuration's error texts do: "duplicate key `{}` in document root", "duplicate key `{}` in table
// `{}`", "duplicate key `{}`" and "dotted key `{}` attempted to extend non-table type ({})".
//
// The TOML parser itself finds the document invalid; this replay only explains which key is defined twice.
// It follows well-formed statements and gives up (returns nothing) on anything it cannot follow.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace harlune {

struct TomlConflict {
    std::size_t offset = 0;  // byte offset the report points at
    std::string message;     // the whole message, "invalid table header\n..." for a header
};

// The first redefinition in `text`, in document order, or nothing.
std::optional<TomlConflict> first_toml_conflict(std::string_view text);

// Number of keys in the table header that starts at `text[offset]` ("[a.b]" and "[[a.b]]" have 2);
// 0 when no well-formed header starts there.
std::size_t header_key_count(std::string_view text, std::size_t offset);

}  // namespace harlune
