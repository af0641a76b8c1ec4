#pragma once
// The crash rule of the journal's units: a request's entries are written with one write, and each entry's
// meta "more" counts the entries of its unit after it. A crash in the middle of that write can leave the
// first entries of a unit without the rest; such a unit was never answered and must not be replayed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/journal/journal_io.hpp"
#include "core/records/entry.hpp"
#include "core/util/error.hpp"

namespace harlune {

// An entry's meta "more": how many entries of its request's unit follow it (0 when absent or not an
// unsigned integer, so entries journaled before units were marked are units of one).
std::uint64_t unit_entries_after(const Entry& entry);

// Cuts an incomplete trailing unit off the journal at `path` (the entries of one unit whose last stored
// entry still has "more" above 0) and syncs the cut; returns the notice to report, none when the last
// unit is complete, the file is empty or missing, or it is not a regular file (the open reports that).
// A torn last line that does not read as an entry is left for the open's repair. Reads only the tail.
Result<std::optional<std::string>> journal_cut_open_unit(const std::filesystem::path& path,
                                                         JournalIo& io = posix_journal_io());

}  // namespace harlune
