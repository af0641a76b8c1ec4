#include "core/journal/line_reader.hpp"

#include <algorithm>
#include <cstring>

namespace harlune {

LineReader::LineReader(ReadFile& file, std::uint64_t limit, std::size_t chunk, LineBuffers* buffers)
    : file_(file), left_(limit), buffers_(buffers) {
    // No larger than the input: a small journal should not cost a whole chunk.
    const std::uint64_t size = std::min<std::uint64_t>(chunk, limit);
    chunk_ = size < 1 ? 1 : static_cast<std::size_t>(size);
    buf_.resize(chunk_);
}

void LineReader::turn() {
    // The bytes not handed out yet are copied aside first: the buffer handed over may come back
    // as the next one.
    carry_.assign(buf_.data() + begin_, buf_.data() + end_);
    buf_ = buffers_->turn(std::move(buf_));
    // Room for the carried bytes (a buffer they fill is doubled by next()). A buffer that grew for
    // a long line is not passed round: the pool would keep every buffer at the longest line's size,
    // and the long line needs only the one it lies in. Such a buffer is freed here as it comes back,
    // and the next long line grows its own.
    const std::size_t want = std::max(chunk_, carry_.size());
    if (buf_.capacity() > 2 * want) std::vector<char>().swap(buf_);
    if (buf_.size() < want) buf_.resize(want);
    if (!carry_.empty()) std::memcpy(buf_.data(), carry_.data(), carry_.size());
    buf_offset_ += begin_;
    begin_ = 0;
    end_ = carry_.size();
    if (carry_.capacity() > 2 * chunk_) std::vector<char>().swap(carry_);
}

std::optional<LineReader::Line> LineReader::next() {
    for (;;) {
        const char* base = buf_.data();
        const void* nl = std::memchr(base + begin_ + scanned_, '\n', end_ - begin_ - scanned_);
        if (nl != nullptr) {
            const auto at = static_cast<std::size_t>(static_cast<const char*>(nl) - base);
            Line line{std::string_view(base + begin_, at - begin_), true, buf_offset_ + begin_};
            begin_ = at + 1;
            scanned_ = 0;
            return line;
        }
        scanned_ = end_ - begin_;
        if (eof_ || error_) {
            if (begin_ == end_ || error_) return std::nullopt;
            Line rest{std::string_view(base + begin_, end_ - begin_), false, buf_offset_ + begin_};
            begin_ = end_;
            scanned_ = 0;
            return rest;
        }
        // Keep the unconsumed part at the front; grow only for a line longer than the buffer.
        if (begin_ > 0) {
            if (buffers_ != nullptr) {
                turn();
            } else {
                std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
                buf_offset_ += begin_;
                end_ -= begin_;
                begin_ = 0;
            }
        }
        if (end_ == buf_.size()) buf_.resize(buf_.size() * 2);
        // At most a chunk per read, also into a buffer grown for a long line: what follows the long
        // line then stays within a chunk, and the buffers after it are chunk-sized again.
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(std::min(buf_.size() - end_, chunk_), left_));
        if (want == 0) {
            eof_ = true;
            continue;
        }
        auto got = file_.read(buf_.data() + end_, want);
        if (!got) {
            error_ = std::move(got).error();
            return std::nullopt;
        }
        if (*got == 0) eof_ = true;
        end_ += *got;
        left_ -= *got;
    }
}

}  // namespace harlune
