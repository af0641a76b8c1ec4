#pragma once
// Component-wise path edits on configured path texts. A path's components are its names separated by "/";
// empty names (repeated or trailing "/") and "." after the first component do not count.

#include <optional>
#include <string>
#include <string_view>

namespace harlune {

// The path without its last component: "a/b/c" gives "a/b", "c" gives "" (the working directory), "/c"
// gives "/". Nothing for the empty path and for "/", which have no parent.
std::optional<std::string> parent_text(std::string_view path);

// `path` with its last component replaced by `name` when that component is a file name, else `path` with
// `name` added: "./data/outbox.jsonl" gives "./data/{name}", "outbox.jsonl" gives "{name}", "/" gives
// "/{name}", "a/.." gives "a/../{name}".
std::string with_file_name(std::string_view path, std::string_view name);

// `dir` joined with `name`: `name` alone when `dir` is empty, one "/" between them otherwise.
std::string join_path(std::string_view dir, std::string_view name);

}  // namespace harlune
