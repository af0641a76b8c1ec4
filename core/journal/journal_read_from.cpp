/*
 * Streams stored journal lines with seq at or above a bound. append_to pulls lines from a
 * LineReader, strips "\r" from terminated lines and checks UTF-8. It skips lines that do not parse
 * or are below `from`, and appends the rest to a caller buffer until it holds the wanted size or
 * the reply budget runs out. journal_read_from drives it chunk by chunk, splitting each chunk back
 * into lines.
 */
#include "core/journal/journal_read_from.hpp"

#include <utility>

#include "core/journal/journal.hpp"
#include "core/util/unicode_text.hpp"

namespace harlune {

JournalReadFrom::JournalReadFrom(ReadFile& file, std::uint64_t from, std::uint64_t limit, std::size_t chunk,
                                 std::uint64_t reply_max)
    : lines_(file, limit, chunk), from_(from), reply_left_(reply_max) {}

Result<bool> JournalReadFrom::append_to(std::string& out, std::size_t want) {
    // A line is appended whole, so `out` can end up past `want` by up to one line.
    while (!done_ && out.size() < want) {
        auto line = lines_.next();
        if (!line) {
            done_ = true;
            if (lines_.error()) return *lines_.error();
            break;
        }
        ++number_;
        std::string_view text = line->text;
        if (line->terminated && !text.empty() && text.back() == '\r') text.remove_suffix(1);
        if (auto bad = text::first_invalid_utf8(text)) {
            done_ = true;
            return Error("line " + std::to_string(number_) +
                         ": stream did not contain valid UTF-8 at byte offset " +
                         std::to_string(line->offset + *bad));
        }
        auto entry = entry_from_json(text);
        // Skipped lines still count toward number_, so error line numbers match the file.
        if (!entry || entry->seq < from_) continue;
        // Example: with 10 bytes left, a 9-byte line needs 10 with its "\n" and is kept, leaving
        // 0. A 10-byte line is cut instead.
        if (text.size() >= reply_left_) {  // with its "\n" the line would pass the bound
            done_ = true;
            cut_ = true;
            break;
        }
        reply_left_ -= text.size() + 1;
        out.append(text).push_back('\n');
    }
    // Once done_ is set, whether by end, error or cut, later calls append nothing and return
    // false.
    return !done_;
}

Result<std::vector<std::string>> journal_read_from(const std::filesystem::path& path, std::uint64_t from) {
    const std::string named = "journal " + path.string();
    auto file = posix_journal_io().open_read(path);
    if (!file) {
        Error e = std::move(file).error();
        e.message = named + ": " + e.message;
        return e;
    }
    JournalReadFrom reader(**file, from);
    std::vector<std::string> out;
    std::string chunk;
    for (bool more = true; more;) {
        chunk.clear();
        auto read = reader.append_to(chunk, JournalReadFrom::kChunk);
        if (!read) {
            Error e = std::move(read).error();
            // Errors that start with "line " become "journal {path} line {k}: …", and read errors
            // become "journal {path}: …".
            e.message = named + (e.message.rfind("line ", 0) == 0 ? " " : ": ") + e.message;
            return e;
        }
        more = *read;
        // Every kept line ends in "\n" and holds none inside.
        std::size_t start = 0;
        // Each "\n" ends exactly one kept line, so the pieces between them are the stored lines.
        for (std::size_t nl = chunk.find('\n'); nl != std::string::npos; nl = chunk.find('\n', start)) {
            out.emplace_back(chunk, start, nl - start);
            start = nl + 1;
        }
    }
    return out;
}

}  // namespace harlune
