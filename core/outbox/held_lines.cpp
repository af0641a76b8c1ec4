/*
 * Scans an outbox file once for a set of wanted lines. outbox_holds_lines reads positioned chunks,
 * splits them at "\n", joins lines that span chunks in a pending buffer, and hands each complete
 * line to check_line, which marks the entries of `held` it matches. A count of unmatched entries
 * lets the scan stop as soon as every wanted line is found.
 */
#include "core/outbox/held_lines.hpp"

#include <algorithm>
#include <memory>
#include <string_view>

#include "core/records/line.hpp"
#include "core/util/unicode_text.hpp"

namespace harlune {

namespace {

constexpr std::size_t kChunk = 256 * 1024;

// Marks in `held` every wanted line that `raw` (one line without its "\n") is. Returns how many it marked.
std::size_t check_line(std::string_view raw, const std::vector<LineId>& wanted, std::vector<bool>& held) {
    std::size_t found = 0;
    std::optional<Line> line;  // parsed once, and only when the line holds a wanted hash
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        // Entries already marked are skipped, so no entry is counted twice and `left` cannot
        // underflow; the cheap substring search keeps most lines from being parsed.
        if (held[i] || raw.find(wanted[i].hash) == std::string_view::npos) continue;
        if (!line) {
            JsonResult<Line> read = line_from_json(text::trim_unicode(raw));
            // A line that holds a wanted hash but does not parse matches nothing, so no later
            // wanted entry is tried against it.
            if (!read) return found;
            line = std::move(read.value());
        }
        if (line->n != wanted[i].n || line->hash != wanted[i].hash) continue;
        // A line whose "n" and "hash" fields match but whose hash is not that of its own prev and
        // body still does not count.
        if (!line_hash_holds(*line)) continue;
        held[i] = true;
        ++found;
    }
    return found;
}

}  // namespace

std::vector<bool> outbox_holds_lines(const std::filesystem::path& path, const std::vector<LineId>& lines,
                                     OutboxFiles& files) {
    std::vector<bool> held(lines.size(), false);
    if (lines.empty()) return held;
    std::unique_ptr<OutboxFile> file = files.open(path);
    if (!file) return held;
    std::size_t left = lines.size();
    std::string pending;  // the line read so far that has no "\n" yet
    std::unique_ptr<char[]> chunk(new char[kChunk]);
    std::uint64_t offset = 0;
    for (;;) {
        std::optional<std::size_t> got = file->read_at(offset, chunk.get(), kChunk);
        // A failed read ends the scan with whatever has been marked so far.
        if (!got) return held;
        if (*got == 0) break;
        offset += *got;
        std::string_view data(chunk.get(), *got);
        while (!data.empty()) {
            const std::size_t nl = data.find('\n');
            if (nl == std::string_view::npos) {
                pending.append(data);
                break;
            }
            // A line lying wholly inside the chunk is checked in place without a copy; only a line
            // that began in an earlier chunk is assembled in pending.
            if (pending.empty()) {
                left -= check_line(data.substr(0, nl), lines, held);
            } else {
                pending.append(data.substr(0, nl));
                left -= check_line(pending, lines, held);
                pending.clear();
            }
            if (left == 0) return held;
            data.remove_prefix(nl + 1);
        }
    }
    // The last line without "\n" is still checked, and its count is not needed because nothing
    // follows it.
    if (!pending.empty()) check_line(pending, lines, held);
    return held;
}

}  // namespace harlune
