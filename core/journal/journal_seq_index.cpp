#include "core/journal/journal_seq_index.hpp"

#include <algorithm>

#include "core/journal/line_reader.hpp"
#include "core/records/entry.hpp"

namespace harlune {

namespace {

// Reads an unsigned decimal at the front of `text` (at least one digit, no sign, within 64 bits) and
// drops it from `text`.
std::optional<std::uint64_t> take_decimal(std::string_view& text) {
    std::size_t n = 0;
    std::uint64_t value = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') {
        const std::uint64_t digit = static_cast<std::uint64_t>(text[n] - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
        ++n;
    }
    if (n == 0) return std::nullopt;
    text.remove_prefix(n);
    return value;
}

bool take_prefix(std::string_view& text, std::string_view prefix) {
    if (text.substr(0, prefix.size()) != prefix) return false;
    text.remove_prefix(prefix.size());
    return true;
}

}  // namespace

std::optional<std::uint64_t> stored_line_seq(std::string_view line) {
    // A member named "seq" is refused when given twice, so in an entry that reads, the first one is it.
    std::string_view rest = line;
    if (take_prefix(rest, "{\"kind\":") && take_decimal(rest) && take_prefix(rest, ",\"seq\":")) {
        auto seq = take_decimal(rest);
        if (seq && !rest.empty() && (rest.front() == ',' || rest.front() == '}')) return seq;
    }
    auto entry = entry_from_json(line);
    if (!entry) return std::nullopt;
    return entry->seq;
}

JournalSeqIndex::JournalSeqIndex(std::uint64_t spacing_bytes)
    : spacing_(std::max<std::uint64_t>(spacing_bytes, 1)) {}

Result<std::uint64_t> JournalSeqIndex::start_for(JournalIo& io, const std::filesystem::path& path,
                                                 std::uint64_t length, std::uint64_t from) {
    std::lock_guard lock(mutex_);
    if (length < indexed_) {  // not the file that was indexed: start over
        points_.assign(1, Point{0, 0});
        indexed_ = 0;
        max_seq_ = 0;
    }
    if (length > indexed_) {
        if (auto extended = extend(io, path, length); !extended) return std::move(extended).error();
    }
    // The last point before which every stored seq is below `from`; the first point always qualifies
    // as nothing is stored before it.
    auto after = std::partition_point(points_.begin(), points_.end(),
                                      [from](const Point& p) { return p.max_seq_before < from; });
    if (after == points_.begin()) return std::uint64_t{0};
    return std::prev(after)->offset;
}

Result<void> JournalSeqIndex::extend(JournalIo& io, const std::filesystem::path& path, std::uint64_t length) {
    auto file = io.open_read(path);
    if (!file) return std::move(file).error();
    if (auto skipped = (*file)->skip(indexed_); !skipped) return std::move(skipped).error();

    // Points are only added, so a failed read is undone by dropping those it added.
    const std::size_t points_before = points_.size();
    std::uint64_t indexed = indexed_;
    std::uint64_t max_seq = max_seq_;
    LineReader lines(**file, length - indexed_);
    while (auto line = lines.next()) {
        if (!line->terminated) break;  // an append still to come, or a torn tail: not a line yet
        const std::uint64_t start = indexed_ + line->offset;
        if (start - points_.back().offset >= spacing_) points_.push_back(Point{start, max_seq});
        if (auto seq = stored_line_seq(line->text)) max_seq = std::max(max_seq, *seq);
        indexed = start + line->text.size() + 1;
    }
    if (lines.error()) {
        points_.resize(points_before);
        return *lines.error();
    }
    indexed_ = indexed;
    max_seq_ = max_seq;
    return Result<void>();
}

std::uint64_t JournalSeqIndex::indexed_bytes() const {
    std::lock_guard lock(mutex_);
    return indexed_;
}

std::size_t JournalSeqIndex::points() const {
    std::lock_guard lock(mutex_);
    return points_.size();
}

}  // namespace harlune
