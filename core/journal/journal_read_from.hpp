#pragma once
// Reading the journal back for peers: its stored lines from a seq on, a chunk at a time.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/journal/journal_io.hpp"
#include "core/journal/line_reader.hpp"
#include "core/util/error.hpp"

namespace harlune {

// The stored lines of a journal whose entry seq is at least `from`, read from `file` a chunk at a
// time: memory stays at one chunk plus the longest line, however long the reply. Only the first
// `limit` bytes are read. The journal is append-only and every line is synced before it counts, so a
// limit taken while no append is in progress (under the engine read lock) covers only whole lines,
// and the bytes below it never change: the reading itself needs no lock.
//
// A line is kept exactly as stored, without its "\n" and a "\r" before it; a line that does not read
// as an Entry (a blank one included) or whose seq is below `from` is skipped. A last line without "\n"
// (a torn tail after a failed append) is kept only when it reads as an entry, as journal_read_from
// does. Errors: the file's read error, or "line {k}: stream did not contain valid UTF-8 at byte offset
// {o}" for a line that is not UTF-8 (k counted from 1 and o from the reader's start); after an error
// nothing more is read. `file` must outlive the reader.
//
// The reader starts at the file's current position: a pull that knows where its first line can be
// skips the file to a line start (JournalSeqIndex) before it builds the reader.
//
// `reply_max` bounds the bytes kept (each line with its "\n"): the reply ends before the first line
// that would pass it, so it is always whole lines, and cut() tells that lines were left for a later
// pull.
class JournalReadFrom {
  public:
    static constexpr std::size_t kChunk = 8192;

    JournalReadFrom(ReadFile& file, std::uint64_t from, std::uint64_t limit = UINT64_MAX,
                    std::size_t chunk = kChunk, std::uint64_t reply_max = UINT64_MAX);

    // Appends kept lines, each followed by "\n", to `out` until `out` holds at least `want` bytes or
    // the input ends (a line is never split). Returns true while more may follow, false at the end.
    Result<bool> append_to(std::string& out, std::size_t want);

    // The reply ended at `reply_max` with a line still to send.
    bool cut() const { return cut_; }

  private:
    LineReader lines_;
    std::uint64_t from_;
    std::uint64_t number_ = 0;  // lines read so far
    std::uint64_t reply_left_;  // bytes still allowed in the reply
    bool done_ = false;
    bool cut_ = false;
};

}  // namespace harlune
