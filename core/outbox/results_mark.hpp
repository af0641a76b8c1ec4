#pragma once
// The start-up mark of an outbox: how far its results file already answers.

#include <cstdint>
#include <filesystem>

namespace harlune {

// The largest unsigned integer "n" among the lines of the results file at `path` that are UTF-8 and read
// as JSON values (split at "\n", a "\r" before it removed; other lines skipped). 0 when the file is
// missing or unreadable, or when no line has such an "n". Reads the whole file; never fails.
std::uint64_t max_result_n(const std::filesystem::path& path);

}  // namespace harlune
