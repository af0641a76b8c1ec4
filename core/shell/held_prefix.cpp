/*
 * Reads the whole outbox into a map from line number to hash, keeping only lines whose hash holds.
 * It then scans the journal for entries whose meta has "src" equal to `label` and a matching (n,
 * hash), and returns the largest such n. An unreadable outbox gives an empty map and so 0; an
 * unreadable or non-matching journal leaves the result at 0.
 */
#include "core/shell/held_prefix.hpp"

#include <fstream>
#include <string>
#include <unordered_map>

#include "core/records/entry.hpp"
#include "core/records/line.hpp"
#include "core/util/unicode_text.hpp"

namespace harlune {

std::uint64_t largest_journaled_line_held(const std::filesystem::path& journal, std::string_view label,
                                          const std::filesystem::path& outbox) {
    std::unordered_map<std::uint64_t, std::string> lines;  // the outbox's "n" -> "hash"
    {
        std::ifstream in(outbox, std::ios::binary);
        std::string raw;
        while (std::getline(in, raw)) {
            JsonResult<Line> line = line_from_json(text::trim_unicode(raw));
            // A repeated n keeps the hash of the later line in the file.
            if (line && line_hash_holds(*line)) lines[line->n] = std::move(line->hash);
        }
    }
    // With no usable outbox line, no journal entry can match, so the journal is not opened.
    if (lines.empty()) return 0;
    std::uint64_t largest = 0;
    std::ifstream in(journal, std::ios::binary);
    std::string raw;
    while (std::getline(in, raw)) {
        JsonResult<Entry> entry = entry_from_json(raw);
        if (!entry || !entry->meta) continue;
        const JsonValue* src = entry->meta->find("src");
        const JsonValue* n = entry->meta->find("n");
        const JsonValue* hash = entry->meta->find("hash");
        if (src == nullptr || n == nullptr || hash == nullptr || !src->is_string() || !n->is_u64() ||
            !hash->is_string() || src->as_string() != label)
            continue;
        auto it = lines.find(n->as_u64());
        if (it != lines.end() && it->second == hash->as_string() && it->first > largest) largest = it->first;
    }
    return largest;
}

}  // namespace harlune
