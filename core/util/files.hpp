#pragma once
// Small file helpers shared by several areas.

#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/util/error.hpp"

namespace harlune {

// Creates the parent directories of `path` when it has a parent, opens it for appending (created when
// missing, never truncated), writes `text` and "\n" with one write, closes it. No sync: used for answers,
// whose durability rests on the synced journal.
std::error_code append_line(const std::filesystem::path& path, std::string_view text);

// Syncs the directory `dir` ("" is the working directory), so that names created or renamed in it
// survive a crash. Errors as os_error.
Result<void> sync_directory(const std::filesystem::path& dir);

}  // namespace harlune
