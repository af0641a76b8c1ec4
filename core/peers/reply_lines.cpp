/*
 * Splits a journal reply into lines as its chunks arrive. take appends each chunk to text_, and at
 * every "\n" close_line checks the finished piece, then drops it when blank or records its end in
 * ends_; finish closes a trailing piece. Once the byte limit is passed, only the lines already
 * closed are kept.
 */
#include "core/peers/reply_lines.hpp"

#include <cassert>
#include <cstring>

#include "core/util/unicode_text.hpp"

namespace harlune {

ReplyLines::ReplyLines(std::size_t limit) : limit_(limit) {
    // Each line end is stored as a uint32_t, so a larger limit could not be recorded.
    assert(limit <= UINT32_MAX);
}

Result<void> ReplyLines::close_line(std::size_t piece_end) {
    const std::size_t begin = ends_.empty() ? 0 : ends_.back();
    std::string_view piece = std::string_view(text_).substr(begin, piece_end - begin);
    if (!text::is_valid_utf8(piece)) return Error("journal reply is not valid UTF-8");
    if (text::trim_unicode(piece).empty()) {
        text_.resize(begin);  // a blank line is not kept
        return Result<void>();
    }
    // Cuts off the "\r" that lies past piece_end, if there was one.
    text_.resize(piece_end);
    ends_.push_back(static_cast<std::uint32_t>(piece_end));
    return Result<void>();
}

Result<bool> ReplyLines::take(std::string_view bytes) {
    if (cut_) return false;
    // Only limit_ - taken_ more bytes fit: with limit 10 and 8 taken, a 5-byte chunk keeps 2 and
    // sets cut_.
    if (bytes.size() > limit_ - taken_) {
        bytes = bytes.substr(0, limit_ - taken_);  // a piece past the limit is never a whole line
        cut_ = true;
    }
    taken_ += bytes.size();
    while (!bytes.empty()) {
        const void* nl = std::memchr(bytes.data(), '\n', bytes.size());
        if (!nl) {
            text_.append(bytes);
            break;
        }
        const std::size_t n = static_cast<std::size_t>(static_cast<const char*>(nl) - bytes.data());
        text_.append(bytes.substr(0, n));
        std::size_t end = text_.size();
        const std::size_t begin = ends_.empty() ? 0 : ends_.back();
        // A "\r" is removed only when it lies inside this line, never from a line already kept.
        if (end > begin && text_[end - 1] == '\r') --end;
        if (auto closed = close_line(end); !closed) return std::move(closed).error();
        bytes.remove_prefix(n + 1);
    }
    if (cut_) {
        text_.resize(ends_.empty() ? 0 : ends_.back());  // the open piece is dropped
        return false;
    }
    return true;
}

Result<void> ReplyLines::finish() {
    const std::size_t begin = ends_.empty() ? 0 : ends_.back();
    if (cut_ || text_.size() == begin) return Result<void>();
    return close_line(text_.size());
}

std::vector<std::string> ReplyLines::to_strings() const {
    std::vector<std::string> out;
    out.reserve(size());
    for (std::size_t i = 0; i < size(); ++i) out.emplace_back((*this)[i]);
    return out;
}

}  // namespace harlune
