#include "core/outbox/outbox_reader.hpp"

#include <sys/stat.h>

#include <cstring>

#include "core/records/line.hpp"
#include "core/util/hex.hpp"
#include "core/util/sha256.hpp"
#include "core/util/unicode_space.hpp"
#include "core/util/utf8.hpp"

namespace harlune {

namespace {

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
    if (line.n > r.skip_through) out.emplace_back(std::move(line.body), line.n);
    return true;
}

}  // namespace

OutboxReader outbox_reader_new(std::filesystem::path path, std::uint64_t skip_through) {
    OutboxReader r;
    r.path = std::move(path);
    r.skip_through = skip_through;
    return r;
}

OutboxLines read_new_lines(OutboxReader& reader) { return read_new_lines(reader, disk_tail_source()); }

OutboxLines read_new_lines(OutboxReader& r, TailSource& source) {
    OutboxLines out;
    const std::size_t kept = r.buf.size();
    if (!source.read_tail(r.path, r.offset, r.buf)) return out;
    const std::size_t fresh = r.buf.size() - kept;
    // A character cut in two by the writer is invalid now and valid once its rest arrives: consume
    // nothing, so the same bytes are read again next call.
    if (!is_valid_utf8(std::string_view(r.buf).substr(kept))) {
        r.buf.resize(kept);
        return out;
    }
    r.offset += fresh;

    // `buf` is valid UTF-8 throughout (each piece was checked), and cutting at "\n" keeps it so.
    std::size_t pos = 0;
    for (;;) {
        const void* nl = std::memchr(r.buf.data() + pos, '\n', r.buf.size() - pos);
        if (nl == nullptr) break;
        const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(nl) - r.buf.data());
        std::string_view text = trim_unicode_space(std::string_view(r.buf).substr(pos, end - pos));
        pos = end + 1;
        if (text.empty()) continue;
        if (!accept_line(r, text, out)) {
            // The bad line is gone; whatever follows it waits for the next call.
            r.chain_ok = false;
            break;
        }
    }
    r.buf.erase(0, pos);
    return out;
}

bool outbox_exists(const OutboxReader& reader) {
    struct stat st {};
    return ::stat(reader.path.c_str(), &st) == 0;
}

}  // namespace harlune
