#pragma once
// Whether an outbox file still holds given lines: start-up asks it for the lines that the journal or the
// provenance file says were carried out, to tell the same outbox from a new one started again at line 1.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/outbox/outbox_file.hpp"

namespace harlune {

// One outbox line by its "n" and its "hash" (64 lower-case hex digits). Since the hash covers "prev",
// which is the previous line's hash, it stands for the whole chain up to the line.
struct LineId {
    std::uint64_t n = 0;
    std::string hash;

    bool operator==(const LineId&) const = default;
};

// For each of `lines`, whether the file at `path` holds a line (trimmed, read by line_from_json) with
// that "n" and that "hash", and whose hash is the SHA-256 of its own "prev" and body. The file is read
// once, front to back, in 256 KiB chunks, and no further than needed; only lines that contain one of the
// hashes are parsed. A file that cannot be opened or read holds nothing. An incomplete last line counts
// only when it is whole JSON (the writer has not added its "\n" yet). Never fails.
std::vector<bool> outbox_holds_lines(const std::filesystem::path& path, const std::vector<LineId>& lines,
                                     OutboxFiles& files = disk_outbox_files());

}  // namespace harlune
