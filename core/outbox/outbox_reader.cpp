#include "core/outbox/outbox_reader.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/records/line.hpp"
#include "core/util/unicode_text.hpp"

namespace harlune {

namespace {

// The tail is read through one reused buffer of this size per thread, so a large tail (the whole file at
// start-up) costs no more memory than this plus the incomplete line and the bodies handed on, and no
// fresh pages to fault in.
constexpr std::size_t kChunk = 256 * 1024;

char* chunk_buffer() {
    thread_local std::unique_ptr<char[]> buffer(new char[kChunk]);
    return buffer.get();
}

// Verifies one trimmed, non-empty line against the chain and, when it continues it, accepts it.
// Returns false when the line breaks the chain; the reader is then unchanged.
bool accept_line(OutboxReader& r, std::string_view text, OutboxLines& out) {
    JsonResult<Line> read = line_from_json(text);
    if (!read) return false;
    Line& line = *read;
    if (line.n != r.next_n || line.prev != r.last_hash) return false;
    // Byte for byte: a correct hash written in upper case does not continue the chain.
    if (!line_hash_holds(line)) return false;

    r.last_hash = std::move(line.hash);
    ++r.next_n;
    ++r.lines_ok;
    if (line.n > r.skip_through) out.push_back(OutboxLine{std::move(line.body), line.n, r.last_hash});
    return true;
}

// One line without its "\n". A line holding only white space carries nothing and passes. A line that is
// not UTF-8 can never become so once its "\n" is written: it breaks the chain like any line that does
// not read. The bytes checked here are the bytes parsed, hashed and handed on.
bool take_line(OutboxReader& r, std::string_view raw, OutboxLines& out) {
    if (text::is_valid_utf8(raw)) {
        std::string_view text = text::trim_unicode(raw);
        if (text.empty() || accept_line(r, text, out)) return true;
    }
    r.chain_ok = false;
    return false;
}

// Cuts `data`, the bytes at `r.offset`, into lines and takes them, with the incomplete line in `buf` in
// front. `r.offset` and `buf` move with every byte consumed, so the reader is whole wherever this stops.
// Returns false at a line that breaks the chain; `r.offset` is then just past that line.
bool take_chunk(OutboxReader& r, std::string_view data, OutboxLines& out) {
    std::size_t at = 0;
    if (!r.buf.empty()) {
        const std::size_t nl = data.find('\n');
        if (nl == std::string_view::npos) {
            r.buf.append(data);
            r.offset += data.size();
            return true;
        }
        std::string line = std::move(r.buf);
        r.buf.clear();
        line.append(data.substr(0, nl));
        at = nl + 1;
        r.offset += at;
        if (!take_line(r, line, out)) return false;
    }
    while (at < data.size()) {
        const void* nl = std::memchr(data.data() + at, '\n', data.size() - at);
        if (nl == nullptr) break;
        const auto end = static_cast<std::size_t>(static_cast<const char*>(nl) - data.data());
        std::string_view line = data.substr(at, end - at);
        r.offset += end + 1 - at;
        at = end + 1;
        if (!take_line(r, line, out)) return false;
    }
    r.buf.append(data.substr(at));
    r.offset += data.size() - at;
    return true;
}

// A new file at the path: its chain starts at line 1, whatever the old one held.
void start_over(OutboxReader& r) {
    r.replaced_last.reset();
    if (r.next_n > 1) r.replaced_last = LineId{r.next_n - 1, r.last_hash};
    r.offset = 0;
    r.buf.clear();
    r.next_n = 1;
    r.last_hash = kOutboxGenesisHash;
    r.lines_ok = 0;
    r.chain_ok = true;
    r.replaced = true;
}

}  // namespace

std::string replaced_notice(const OutboxReader& reader) {
    return reader.path.string() + " was replaced or cut shorter; reading it from its first line";
}

OutboxReader outbox_reader_new(std::filesystem::path path, std::uint64_t skip_through) {
    OutboxReader r;
    r.path = std::move(path);
    r.skip_through = skip_through;
    return r;
}

OutboxLines read_new_lines(OutboxReader& reader) {
    return read_new_lines(reader, disk_outbox_files());
}

OutboxLines read_new_lines(OutboxReader& r, OutboxFiles& files) {
    OutboxLines out;
    if (r.replaced) return out;  // waiting for the new file's mark
    std::unique_ptr<OutboxFile> file = files.open(r.path);
    if (!file) return out;
    std::optional<std::uint64_t> size = file->size();
    if (!size) return out;
    const std::optional<OutboxFileId> id = file->id();
    if ((r.file_id && id && *id != *r.file_id) || *size < r.offset) {
        start_over(r);
        r.file_id = id;
        return out;
    }
    if (id) r.file_id = id;
    if (*size <= r.offset) return out;
    char* buf = chunk_buffer();

    // One pass: every byte is read once, and each line is checked (UTF-8, then the chain) in the very
    // buffer it is handed on from. The file may change meanwhile; what was read is what counts. A failing
    // line ends the call, just past it.
    while (r.offset < *size) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, *size - r.offset));
        std::optional<std::size_t> n = file->read_at(r.offset, buf, want);
        if (!n || *n == 0) break;  // unreadable or shorter now: what was taken stays taken
        if (!take_chunk(r, std::string_view(buf, *n), out)) break;
    }
    return out;
}

bool outbox_exists(const OutboxReader& reader) {
    struct stat st {};
    return ::stat(reader.path.c_str(), &st) == 0;
}

}  // namespace harlune
