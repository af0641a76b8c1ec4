#pragma once
// Where a pull starts reading the journal: a sparse index from entry seq to file offset, so that a pull
// from any seq parses only the lines of about one spacing before its first line, not the whole file
// before it.
//
// The index is built from the file and extended to the file's current length at each lookup, so it
// follows the journal as it grows. It lives in memory only: a restart builds it afresh, and a file found
// shorter than what was indexed (replaced, or cut back) makes it start over, so it never trusts offsets
// from another file.
//
// A point holds a line start and the highest entry seq stored before it. A pull from seq `from` starts
// at the last point whose highest seq is below `from`: every line before it would have been skipped
// anyway, whatever order the stored seqs are in. Lines that do not read as an entry add nothing.
//
// Thread-safe: lookups from several pulls are serialised by one mutex, held while the index reads the
// file (a blocking read: call it off the threads that carry connections).

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/journal/journal_io.hpp"
#include "core/util/error.hpp"

namespace harlune {

// The seq of a stored line without reading the whole entry when it has the form the journal writes
// ("{"kind":K,"seq":S," ...); any other line is read with entry_from_json. None for a line that does not
// read as an entry. A line of the written form that is then no entry still gives its seq: the index only
// ever starts earlier for it, never later.
std::optional<std::uint64_t> stored_line_seq(std::string_view line);

class JournalSeqIndex {
  public:
    // A point at least every `spacing_bytes` bytes of lines.
    explicit JournalSeqIndex(std::uint64_t spacing_bytes = 64 * 1024);

    // The offset of a line start from which a pull of seq `from` may read the first `length` bytes
    // of the journal at `path` and skip nothing it would have sent. Reads the bytes between the end of
    // what was indexed and `length` first (whole lines only; a last line without "\n" waits for a later
    // lookup). A read error is returned and leaves the index as it was before the failing read.
    Result<std::uint64_t> start_for(JournalIo& io, const std::filesystem::path& path, std::uint64_t length,
                                    std::uint64_t from);

    // Bytes of whole lines indexed so far (for tests).
    std::uint64_t indexed_bytes() const;
    std::size_t points() const;

  private:
    struct Point {
        std::uint64_t offset;
        std::uint64_t max_seq_before;  // 0 when no entry is stored before `offset`
    };

    Result<void> extend(JournalIo& io, const std::filesystem::path& path, std::uint64_t length);

    const std::uint64_t spacing_;
    mutable std::mutex mutex_;
    std::vector<Point> points_{Point{0, 0}};  // offsets ascending, max seqs not descending
    std::uint64_t indexed_ = 0;               // end of the last whole line read
    std::uint64_t max_seq_ = 0;               // highest entry seq before `indexed_`
};

}  // namespace harlune
