#pragma once
// The lines of a journal pull's reply, split as its bytes arrive. The kept lines lie end to end in one
// buffer with one 4-byte end offset each, so a reply costs its own bytes plus 4 bytes a line, whatever
// its lines look like: a reply of one-byte lines costs 2.5 times its size (up to twice that while the
// two buffers grow), not a string of its own for each line.
//
// The lines are those split_reply_lines gives: split at "\n", one "\r" before it removed, a last piece
// without "\n" a line too once the reply is finished, lines of Unicode white space only dropped; each
// line must be UTF-8.
//
// A reply that passes `limit` bytes (a server that ignores the bound) is cut there: the lines whose "\n"
// lies within the limit are kept, the rest is dropped and nothing more is taken.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/error.hpp"

namespace harlune {

class ReplyLines {
  public:
    // `limit` is at most 4 GiB - 1 (offsets are 4 bytes).
    explicit ReplyLines(std::size_t limit);

    // Takes the next bytes of the reply. False once the reply passed the limit (see cut()); every later
    // call then takes nothing. Error: "journal reply is not valid UTF-8" for a line that is not.
    Result<bool> take(std::string_view bytes);

    // The sender finished: a last piece without "\n" becomes a line. Not called for a cut reply.
    Result<void> finish();

    std::size_t size() const { return ends_.size(); }
    std::string_view operator[](std::size_t i) const {
        const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(text_).substr(begin, ends_[i] - begin);
    }

    // Reply bytes taken, up to the limit.
    std::uint64_t bytes() const { return taken_; }
    bool cut() const { return cut_; }

    std::vector<std::string> to_strings() const;

    // Room for `bytes` of reply, so that the buffers do not grow (and copy) while they fill.
    void reserve(std::size_t bytes) {
        text_.reserve(bytes);
        ends_.reserve(bytes / 128);
    }

    // Bytes held, with the buffers' room to grow.
    std::size_t memory_bytes() const { return text_.capacity() + ends_.capacity() * sizeof(std::uint32_t); }

  private:
    Result<void> close_line(std::size_t piece_end);

    std::size_t limit_;
    std::string text_;                 // the kept lines end to end, then the piece still open
    std::vector<std::uint32_t> ends_;  // end of each kept line in text_
    std::uint64_t taken_ = 0;
    bool cut_ = false;
};

}  // namespace harlune
