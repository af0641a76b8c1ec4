#pragma once
// Following one outbox file: the reader reads only what was appended since its last call, verifies
// the hash chain of every complete line and hands on the request bodies of the lines that continue it.
//
// The state lives in EngineState (`outbox`, `web_outbox`); the outbox task calls read_new_lines under the
// engine write lock, the health snapshot reads `chain_ok`, `lines_ok` and `path` under the read lock.
// Nothing here locks, logs or writes.

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/outbox/held_lines.hpp"
#include "core/outbox/outbox_file.hpp"

namespace harlune {

// The "prev" of line 1.
inline constexpr std::string_view kOutboxGenesisHash =
    "0000000000000000000000000000000000000000000000000000000000000000";

struct OutboxReader {
    std::filesystem::path path;  // fixed for the life of the process
    std::uint64_t offset = 0;    // bytes of the file consumed; the next read starts here
    std::string buf;             // consumed bytes that do not yet end in "\n" (checked once whole)
    std::uint64_t next_n = 1;    // the "n" the next line must carry
    std::string last_hash{kOutboxGenesisHash};  // what the next line's "prev" must equal
    std::uint64_t lines_ok = 0;                 // verified lines since start-up, marked ones included
    std::uint64_t skip_through = 0;             // verified lines with n <= this are counted, not handed on
    bool chain_ok = true;                       // false once any line failed; true again only for a new file
    // The file the reader follows, once it has been opened: a file found at `path` with another identity,
    // or one shorter than `offset`, is a new outbox.
    std::optional<OutboxFileId> file_id;
    // Set when the reader found its file replaced or cut shorter and started over from its first line;
    // the caller logs replaced_notice, sets `skip_through` for the new file and clears it.
    bool replaced = false;
    // With `replaced`: the last line accepted from the file it replaced (none when there was none), which
    // tells whether the new file continues the same chain.
    std::optional<LineId> replaced_last;
    // Set at start-up when the file did not exist: a line of the chain its start mark was made for. When
    // the file appears, the caller checks it holds that line before reading it; one that does not is
    // another chain and gets a mark of its own.
    std::optional<LineId> expect_on_open;
};

// The warn line for a reader whose `replaced` is set, naming its file.
std::string replaced_notice(const OutboxReader& reader);

// One verified line handed on: its exact body text, its "n" and its "hash" (which, through "prev", stands
// for the whole chain up to it).
struct OutboxLine {
    OutboxLine() = default;
    OutboxLine(std::string b, std::uint64_t line_n, std::string h = {})
        : body(std::move(b)), n(line_n), hash(std::move(h)) {}

    std::string body;
    std::uint64_t n = 0;
    std::string hash;

    bool operator==(const OutboxLine&) const = default;
};

// The verified lines of one read, in file order.
using OutboxLines = std::vector<OutboxLine>;

// Moves `from`'s lines to the end of `to`, in order.
inline void append_lines(OutboxLines& to, OutboxLines from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// A reader at offset 0 that hands on only lines whose "n" is above `skip_through` (the largest "n"
// already answered in the results file).
OutboxReader outbox_reader_new(std::filesystem::path path, std::uint64_t skip_through);

// Reads the bytes appended to the file since `offset` (positioned reads from `offset` to the length the
// file has when the call starts, each byte read once), verifies every complete line and returns the
// bodies to hand on. Every body handed on is valid UTF-8 and is the very text whose hash was checked.
// Never fails:
// - a file that cannot be opened or read consumes nothing and gives an empty list: the same bytes are
//   tried again next call;
// - an incomplete last line stays in `buf` whatever its bytes (a character the writer has not finished
//   yet included) and is checked once its "\n" arrives; the complete lines before it are handed on now;
//   lines holding only white space (Unicode's, "\r" included) are skipped;
// - the first line that is not UTF-8 or does not read, or whose n, prev or hash is wrong, is dropped,
//   sets `chain_ok` false and ends the call: `offset` stops just past it, and the lines behind it are
//   read by the next call. Later calls go on comparing with the last accepted line, so one failing line
//   is dropped per call, and a line that continues the chain from the last accepted one is accepted and
//   handed on again (while `chain_ok` stays false).
// A file found at `path` that is another file than the one read so far (another inode), or that is now
// shorter than `offset`, is a new outbox: the reader starts over at its first line (offset 0, `buf`
// empty, next "n" 1, the genesis "prev", `lines_ok` 0, `chain_ok` true), sets `replaced` and returns
// nothing. While `replaced` is set, calls read nothing: the caller first sets `skip_through` for the new
// file (the old mark belongs to the old file) and clears `replaced`. A file rewritten in place to at least
// its old length is not noticed.
// A call that finds nothing new costs an open and two fstat calls, whatever the file's size. Memory: one 256
// KiB buffer per thread, the incomplete line and the bodies handed on. Caller holds the engine write lock.
OutboxLines read_new_lines(OutboxReader& reader);
OutboxLines read_new_lines(OutboxReader& reader, OutboxFiles& files);

// Whether the metadata of the reader's path can be read (file or directory exists and is reachable).
bool outbox_exists(const OutboxReader& reader);

}  // namespace harlune
