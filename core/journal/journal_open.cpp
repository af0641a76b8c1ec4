#include "core/journal/blank_line.hpp"
#include "core/journal/chain_step.hpp"
#include "core/journal/journal.hpp"
#include "core/util/hex.hpp"
#include "core/util/utf8.hpp"

namespace harlune {

namespace {

// Repairs an unterminated last line in the file and in `text`: a tail that reads as an entry
// gains its "\n"; anything else was never acknowledged and is cut away.
JournalStatus repair_torn_tail(const std::filesystem::path& path, std::string& text, JournalIo& io) {
    if (text.empty() || text.back() == '\n') return journal_ok();
    const std::size_t nl = text.rfind('\n');
    const std::size_t start = nl == std::string::npos ? 0 : nl + 1;
    const std::string_view tail = std::string_view(text).substr(start);
    if (entry_from_json(tail).ok()) {
        if (auto st = io.append_bytes(path, "\n"); !st) return st;
        text.push_back('\n');
        return journal_ok();
    }
    io.notice("journal: dropping a torn last line (" + std::to_string(tail.size()) + " bytes), never acknowledged");
    if (auto st = io.truncate(path, start); !st) return st;
    text.resize(start);
    return journal_ok();
}

// Every non-blank line read as an Entry, in file order; the first line that does not read
// ends with the reader's error.
JournalResult<std::vector<Entry>> read_entries(std::string_view text) {
    std::vector<Entry> entries;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (is_blank_line(line)) continue;
        auto entry = entry_from_json(line);
        if (!entry) return JournalError{entry.error().text()};
        entries.push_back(std::move(entry).value());
    }
    return entries;
}

JournalError head_mismatch(std::uint64_t seq) {
    return JournalError{"journal head mismatch at seq " + std::to_string(seq)};
}

// The chain over `entries`, checked against every stored "h" that is a string.
JournalResult<Hash32> verify_chain(const std::vector<Entry>& entries) {
    Hash32 head{};
    char hex[64];
    for (const Entry& e : entries) {
        auto next = chain_step(head, e);
        if (!next) return std::move(next).error();
        head = *next;
        const JsonValue* h = e.meta ? e.meta->find("h") : nullptr;
        if (h != nullptr && h->is_string()) {
            hex_lower_into(head.data(), head.size(), hex);
            if (h->as_string() != std::string_view(hex, sizeof hex)) return head_mismatch(e.seq);
        }
    }
    return head;
}

}  // namespace

JournalResult<JournalOpen> journal_open(const std::filesystem::path& path, JournalIo& io) {
    if (path.has_parent_path()) {
        if (auto st = io.create_directories(path.parent_path()); !st) return std::move(st).error();
    }
    JournalOpen out;
    auto read = io.read_whole(path);
    if (!read) return std::move(read).error();
    if (read->has_value()) {
        std::string text = std::move(**read);
        if (!is_valid_utf8(text)) return JournalError{"stream did not contain valid UTF-8"};
        if (auto st = repair_torn_tail(path, text, io); !st) return std::move(st).error();
        auto entries = read_entries(text);
        if (!entries) return std::move(entries).error();
        std::string().swap(text);  // the text is no longer needed; free it before hashing
        auto head = verify_chain(*entries);
        if (!head) return std::move(head).error();
        out.entries = std::move(entries).value();
        out.journal.head = *head;
        if (!out.entries.empty()) out.journal.seq = out.entries.back().seq;
    }
    auto file = io.open_append(path);
    if (!file) return std::move(file).error();
    out.journal.path = path;
    out.journal.file = std::move(file).value();
    return out;
}

}  // namespace harlune
