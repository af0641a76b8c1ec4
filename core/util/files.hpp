#pragma once
// Small file helpers shared by several areas.
//
// Every file the daemon reads or writes beside the journal (outboxes, results, heartbeat, provenance,
// health, settlement) is opened through open_regular_file: a FIFO, socket or device placed at one of
// those paths must not block the opener (often a task holding the engine lock) and is treated like a
// file that cannot be opened.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/util/error.hpp"

namespace harlune {

// Opens `path` with `flags` (O_RDONLY, or O_WRONLY with O_APPEND, O_CREAT, O_TRUNC) and O_NONBLOCK, so that
// the open itself never waits (a FIFO without a peer, a terminal), then keeps the descriptor only when it
// refers to a regular file, with blocking mode restored. Returns the descriptor (close-on-exec; the
// caller closes it), or -1 with errno set: the open's own error, EISDIR for a directory, ENXIO for any
// other file that is not a regular one.
int open_regular_file(const std::filesystem::path& path, int flags, mode_t mode = 0644);

// The whole content of the regular file at `path`; none when it cannot be opened or read (see
// open_regular_file) or is longer than `max_bytes`.
std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

// Creates the parent directories of `path` when it has a parent, opens it for appending (created when
// missing, never truncated), writes `text` and "\n" with one write, closes it. No sync: used for answers,
// whose durability rests on the synced journal.
std::error_code append_line(const std::filesystem::path& path, std::string_view text);

// Creates or truncates the regular file at `path` and writes all of `bytes`, then closes it. No sync.
// Returns the first error (the open's, a write's or the close's).
std::error_code write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// append_line for a run of lines to one file: the file is opened at the first line and kept open until
// the appender is destroyed, so a burst of answers costs a stat and a write each instead of an open, its
// checks and a close too. Lines still follow the path as append_line's do: when the path no longer names
// the open file (renamed, removed or replaced by a reader that rotates it), the next line opens the path
// again. A failed open or write closes the handle; the next line opens the file again. Move-only.
class LineAppender {
  public:
    explicit LineAppender(std::filesystem::path path) : path_(std::move(path)) {}
    LineAppender(const LineAppender&) = delete;
    LineAppender& operator=(const LineAppender&) = delete;
    ~LineAppender();

    // Files this appender must never write into (the daemon's own, `daemon_files`): a path that resolves
    // to one of them, through symbolic links, by its device and inode or, for a file not there yet, by
    // name, is refused at every open; append then fails with operation_not_permitted and writes nothing.
    void refuse(std::vector<std::filesystem::path> own) { own_ = std::move(own); }

    std::error_code append(std::string_view text);
    // Closes the handle now; its error (a write the file system reports late) is returned.
    std::error_code close();

    // The text of an error from append, naming the path: "{path}: {strerror} (os error {errno})", or for a
    // refused path "{path} is the daemon's own file {own}: nothing is written to it".
    std::string error_text(std::error_code ec) const;

  private:
    // The file of `own_` that `path_` (open as `fd`, or -1 before the open) names, if any.
    std::optional<std::filesystem::path> own_file(int fd) const;

    std::filesystem::path path_;
    std::vector<std::filesystem::path> own_;
    std::optional<std::filesystem::path> refused_;  // the own file the last refusal found
    int fd_ = -1;
    dev_t dev_ = 0;  // the open file's identity, to see the path move away from it
    ino_t ino_ = 0;
    std::string line_;   // reused: the line and its "\n", written with one write
    bool torn_ = false;  // the open file does not end with "\n"
};

// Cuts a last line that has no "\n" (an answer cut short by a crash) off the regular file at `path` and syncs
// the cut; returns the bytes cut (0 when the file ends with "\n", is empty or missing). Errors as os_error.
Result<std::uint64_t> cut_unterminated_tail(const std::filesystem::path& path);

// Syncs the directory `dir` ("" is the working directory), so that names created or renamed in it
// survive a crash. Errors as os_error.
Result<void> sync_directory(const std::filesystem::path& dir);

}  // namespace harlune
