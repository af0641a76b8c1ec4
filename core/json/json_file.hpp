#pragma once
// Reading a small JSON file whole (settlement, audit and provenance files).
#include <filesystem>
#include <optional>

#include "core/json/json_value.hpp"

namespace harlune {

// Files larger than this are treated as unreadable, so a runaway file cannot exhaust memory.
inline constexpr std::uintmax_t kJsonFileMaxBytes = 64u * 1024 * 1024;

// The JSON value held by the file at `path`; none when no path is given, the file cannot be read
// (not a regular file, or larger than kJsonFileMaxBytes), its bytes are not valid UTF-8, or it is not exactly
// one JSON value (white space around it allowed). Never throws.
std::optional<JsonValue> read_json_file(const std::optional<std::filesystem::path>& path);

}  // namespace harlune
