#include "core/outbox/outbox_reader.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/records/line.hpp"
#include "core/util/hex.hpp"
#include "core/util/sha256.hpp"
#include "core/util/unicode_text.hpp"

namespace harlune {

namespace {

// The tail is read through one reused buffer of this size per thread, so a large tail (the whole file at
// start-up) costs no more memory than this plus the bodies handed on, and no fresh pages to fault in.
constexpr std::size_t kChunk = 256 * 1024;

char* chunk_buffer() {
    // +4: room for a character cut at the end of the previous chunk.
    thread_local std::unique_ptr<char[]> buffer(new char[kChunk + 4]);
    return buffer.get();
}

// The length of the longest prefix of `s` that does not end inside a multi-byte sequence (judged by the
// lead byte alone; validity is checked separately).
std::size_t complete_prefix(std::string_view s) {
    const std::size_t n = s.size();
    for (std::size_t k = 1; k <= 3 && k <= n; ++k) {
        const auto b = static_cast<unsigned char>(s[n - k]);
        if ((b & 0xC0) == 0x80) continue;
        const std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        return need > k ? n - k : n;
    }
    return n;
}

// The number of bytes from `from` up to `to` (or the end of the file, when that comes first) when they
// can all be read and are valid UTF-8 together; none otherwise. `whole` tells whether one read brought
// them all, so that they are still in `buf`.
std::optional<std::uint64_t> valid_tail_length(OutboxFile& file, std::uint64_t from, std::uint64_t to,
                                               char* buf, bool& whole) {
    whole = false;
    int reads = 0;
    std::uint64_t pos = from;
    std::size_t carry = 0;  // bytes of a character cut by the chunk boundary, moved to the front
    while (pos < to) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, to - pos));
        std::optional<std::size_t> n = file.read_at(pos, buf + carry, want);
        if (!n) return std::nullopt;
        if (*n == 0) break;  // shorter than it was a moment ago: its end came sooner
        ++reads;
        pos += *n;
        const std::size_t total = carry + *n;
        const std::size_t cut = pos >= to ? total : complete_prefix(std::string_view(buf, total));
        if (!text::is_valid_utf8(std::string_view(buf, cut))) return std::nullopt;
        carry = total - cut;
        std::memmove(buf, buf + cut, carry);
    }
    if (carry != 0) return std::nullopt;
    whole = reads == 1;
    return pos - from;
}

// Verifies one trimmed, non-empty line against the chain and, when it continues it, accepts it.
// Returns false when the line breaks the chain; the reader is then unchanged.
bool accept_line(OutboxReader& r, std::string_view text, OutboxLines& out) {
    JsonResult<Line> read = line_from_json(text);
    if (!read) return false;
    Line& line = *read;
    if (line.n != r.next_n || line.prev != r.last_hash) return false;
    char digits[64];
    Hash32 digest = Sha256().update(line.prev).update(line.body).finish();
    hex_lower_into(digest.data(), digest.size(), digits);
    // Byte for byte: a correct hash written in upper case does not continue the chain.
    if (line.hash != std::string_view(digits, sizeof digits)) return false;

    r.last_hash = std::move(line.hash);
    ++r.next_n;
    ++r.lines_ok;
    if (line.n > r.skip_through) out.push_back(OutboxLine{std::move(line.body), line.n, r.last_hash});
    return true;
}

// One line without its "\n". A line holding only white space carries nothing and passes.
bool take_line(OutboxReader& r, std::string_view raw, OutboxLines& out) {
    std::string_view text = text::trim_unicode(raw);
    if (text.empty() || accept_line(r, text, out)) return true;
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

}  // namespace

OutboxReader outbox_reader_new(std::filesystem::path path, std::uint64_t skip_through) {
    OutboxReader r;
    r.path = std::move(path);
    r.skip_through = skip_through;
    return r;
}

OutboxLines read_new_lines(OutboxReader& reader) { return read_new_lines(reader, disk_outbox_files()); }

OutboxLines read_new_lines(OutboxReader& r, OutboxFiles& files) {
    OutboxLines out;
    std::unique_ptr<OutboxFile> file = files.open(r.path);
    if (!file) return out;
    std::optional<std::uint64_t> size = file->size();
    if (!size || *size <= r.offset) return out;

    // First make sure that everything up to the end can be read and is UTF-8: a character cut in two by
    // the writer is invalid now and valid once its rest arrives, so nothing is consumed until then. Bytes
    // checked by an earlier call (left behind a failing line) are not checked again.
    if (r.valid_through > *size) r.valid_through = r.offset;  // the file shrank: trust nothing
    const std::uint64_t check_from = std::max(r.offset, r.valid_through);
    char* buf = chunk_buffer();
    bool whole = false;
    std::uint64_t end = check_from;
    if (check_from < *size) {
        std::optional<std::uint64_t> length = valid_tail_length(*file, check_from, *size, buf, whole);
        if (!length) return out;
        end += *length;
        r.valid_through = end;
    }
    if (end <= r.offset) return out;

    if (whole && check_from == r.offset) {  // still in the buffer
        take_chunk(r, std::string_view(buf, static_cast<std::size_t>(end - r.offset)), out);
        return out;
    }
    // Read again, chunk by chunk, and only as far as the lines go: a failing line ends the call. A chunk
    // is taken only up to its last whole character, so that `buf` and `offset` never split one, even
    // when a read fails half way.
    while (r.offset < end) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, end - r.offset));
        std::optional<std::size_t> n = file->read_at(r.offset, buf, want);
        if (!n || *n == 0) break;  // gone meanwhile: what was taken stays taken
        std::string_view data(buf, *n);
        if (r.offset + *n < end) data = data.substr(0, complete_prefix(data));
        if (data.empty() || !take_chunk(r, data, out)) break;
    }
    return out;
}

bool outbox_exists(const OutboxReader& reader) {
    struct stat st {};
    return ::stat(reader.path.c_str(), &st) == 0;
}

}  // namespace harlune
