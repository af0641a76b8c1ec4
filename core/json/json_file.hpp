#pragma once
// Reading a small JSON file whole (settlement, audit and provenance files).
#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/json/json_value.hpp"

namespace harlune {

// Files larger than this are treated as unreadable by default, so a runaway file written by another
// program (settlement, audit) cannot exhaust memory.
inline constexpr std::uintmax_t kJsonFileMaxBytes = 64u * 1024 * 1024;
// For a file of the daemon's own whose legitimate size has no bound (provenance).
inline constexpr std::uintmax_t kJsonFileNoLimit = UINTMAX_MAX;

// The JSON value held by the file at `path`; none when no path is given, the file cannot be read
// (not a regular file, or larger than `max_bytes`), its bytes are not valid UTF-8, or it is not exactly one
// JSON value (white space around it allowed). Never throws.
std::optional<JsonValue> read_json_file(const std::optional<std::filesystem::path>& path,
                                        std::uintmax_t max_bytes = kJsonFileMaxBytes);

}  // namespace harlune
