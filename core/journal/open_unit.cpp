#include "core/journal/open_unit.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/records/entry.hpp"
#include "core/util/files.hpp"
#include "core/util/os_error.hpp"

namespace harlune {

namespace {

// What a line says of its unit: its meta "more" (0 when absent) and the line it came from.
struct UnitLine {
    std::uint64_t start = 0;  // byte offset of the line in the file
    std::uint64_t more = 0;
    std::uint64_t seq = 0;
    std::string tag;  // "src", "n" and "hash" of the meta, joined
};

std::optional<UnitLine> read_unit_line(std::string_view text, std::uint64_t start) {
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    JsonResult<Entry> entry = entry_from_json(text);
    if (!entry) return std::nullopt;
    UnitLine u{start, unit_entries_after(*entry), entry->seq, {}};
    if (entry->meta && entry->meta->is_object()) {
        for (const char* key : {"src", "n", "hash"}) {
            const JsonValue* v = entry->meta->find(key);
            if (v == nullptr) continue;
            u.tag += v->is_string() ? std::string(v->as_string())
                     : v->is_u64()  ? std::to_string(v->as_u64())
                                    : "";
            u.tag += '\n';
        }
    }
    return u;
}

// The lines of `window` (the file's bytes from `base` to its end), oldest first; the first is left out
// unless the window starts at the file's start (it may be cut). A last piece without "\n" counts only
// when it reads as an entry.
std::vector<UnitLine> window_lines(std::string_view window, std::uint64_t base) {
    std::vector<UnitLine> out;
    std::size_t pos = 0;
    if (base != 0) {
        const std::size_t nl = window.find('\n');
        if (nl == std::string_view::npos) return out;
        pos = nl + 1;
    }
    while (pos < window.size()) {
        const std::size_t nl = window.find('\n', pos);
        const std::size_t end = nl == std::string_view::npos ? window.size() : nl;
        std::optional<UnitLine> line = read_unit_line(window.substr(pos, end - pos), base + pos);
        if (line) {
            out.push_back(std::move(*line));
        } else if (nl != std::string_view::npos) {
            out.clear();  // a line that does not read: the open reports it, and no unit spans it
        }
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    return out;
}

}  // namespace

std::uint64_t unit_entries_after(const Entry& entry) {
    if (!entry.meta) return 0;
    const JsonValue* more = entry.meta->find("more");
    return more != nullptr && more->is_u64() ? more->as_u64() : 0;
}

Result<std::optional<std::string>> journal_cut_open_unit(const std::filesystem::path& path, JournalIo& io) {
    const int fd = open_regular_file(path, O_RDONLY);
    if (fd < 0) return std::optional<std::string>();  // missing or not a regular file: the open decides
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return Error(path.string() + ": " + os_error(err).message);
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    std::uint64_t window = std::min<std::uint64_t>(size, 64 << 10);
    std::optional<std::uint64_t> cut;
    std::uint64_t entries = 0;
    std::uint64_t seq = 0;
    std::string buf;
    while (size > 0) {
        const std::uint64_t base = size - window;
        buf.resize(window);
        std::size_t done = 0;
        while (done < buf.size()) {
            const ssize_t n =
                ::pread(fd, buf.data() + done, buf.size() - done, static_cast<off_t>(base + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                const int err = n < 0 ? errno : EIO;
                ::close(fd);
                return Error(path.string() + ": " + os_error(err).message);
            }
            done += static_cast<std::size_t>(n);
        }
        std::vector<UnitLine> lines = window_lines(buf, base);
        if (lines.empty() || lines.back().more == 0) break;  // the last unit is complete (or unreadable)
        // Walk back over the unit: each earlier entry of it counts one more entry after it.
        std::size_t first = lines.size() - 1;
        while (first > 0 && lines[first - 1].more == lines[first].more + 1 &&
               lines[first - 1].tag == lines[first].tag)
            --first;
        const bool whole_unit_seen = first > 0 || base == 0;
        if (whole_unit_seen || window == size) {
            cut = lines[first].start;
            entries = lines.size() - first;
            seq = lines[first].seq;
            break;
        }
        window = std::min(size, window * 4);
    }
    ::close(fd);
    if (!cut) return std::optional<std::string>();
    if (auto st2 = io.truncate(path, *cut); !st2) return Error(path.string() + ": " + st2.error().message);
    auto file = io.open_append(path);
    if (!file) return Error(path.string() + ": " + file.error().message);
    if (auto synced = (*file)->sync(); !synced) return Error(path.string() + ": " + synced.error().message);
    return std::optional<std::string>("journal " + path.string() + ": removed an incomplete request of " +
                                      std::to_string(entries) + " entries from seq " + std::to_string(seq) +
                                      " (cut short by a crash, never answered)");
}

}  // namespace harlune
