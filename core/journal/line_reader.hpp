#pragma once
// Reading the journal line by line in bounded memory, for the open. It works on a ReadFile, so tests can
// feed it short and failing reads.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/journal/journal_io.hpp"

namespace harlune {

// Where a LineReader hands the buffers it has finished with, for a reader whose lines must stay
// valid after it reads on (the open's reading thread hands them to another thread).
class LineBuffers {
  public:
    virtual ~LineBuffers() = default;
    // Takes `full`, in which every line handed out since the last turn lies, and gives the buffer
    // to go on in (any size; its bytes are overwritten).
    virtual std::vector<char> turn(std::vector<char> full) = 0;
};

// Splits a file into lines at "\n" while reading it in chunks, so memory stays at one chunk
// plus the longest line however large the file is.
class LineReader {
  public:
    struct Line {
        std::string_view text;  // without its "\n"; valid until the next call (see LineBuffers)
        bool terminated;        // false only for an unterminated last line
        std::uint64_t offset;   // of the line's first byte in the file
    };

    // Reads at most `limit` bytes of `file`, `chunk` bytes at a time (the buffer doubles for a
    // longer line). With `buffers`, a line stays valid until its buffer comes back from
    // `buffers` instead: the reader never writes over a line it handed out, it turns the buffer.
    // A buffer that grew for a long line is freed when it comes back, so however many buffers
    // circulate, memory holds the longest line about once.
    explicit LineReader(ReadFile& file, std::uint64_t limit = UINT64_MAX, std::size_t chunk = kChunk,
                        LineBuffers* buffers = nullptr);

    // The next line; none at the end of the input or after a read error (see error()).
    std::optional<Line> next();
    const std::optional<Error>& error() const { return error_; }

    // With LineBuffers only: hands the current buffer over now, the bytes not yet handed out
    // moved to the front of the next one.
    void turn();
    // With LineBuffers only, once reading is over: the last buffer, which holds the last lines.
    std::vector<char> release() { return std::move(buf_); }

    static constexpr std::size_t kChunk = 1 << 20;

  private:
    ReadFile& file_;
    std::uint64_t left_;  // bytes still to read
    LineBuffers* buffers_;
    std::size_t chunk_;  // the usual buffer size; a buffer grows beyond it only for a longer line
    std::vector<char> buf_;
    std::vector<char> carry_;       // turn()'s copy of the bytes not yet handed out
    std::size_t begin_ = 0;         // first unconsumed byte in buf_
    std::size_t end_ = 0;           // one past the last filled byte
    std::size_t scanned_ = 0;       // bytes from begin_ known to hold no "\n"
    std::uint64_t buf_offset_ = 0;  // file offset of buf_[0]
    bool eof_ = false;
    std::optional<Error> error_;
};

}  // namespace harlune
