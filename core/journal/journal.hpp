#pragma once
// The journal: the append-only, hash-chained file of entries from which the ledger is rebuilt at every
// start. Opened once at start-up, appended to by the intent handler and the mirror, read back as stored
// lines for peers. Its file access goes through JournalIo, except journal_read_from, which reads with its
// own descriptor.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/journal/journal_io.hpp"
#include "core/journal/stored_entry.hpp"
#include "core/ledger/ledger_entry.hpp"
#include "core/records/entry.hpp"
#include "core/util/error.hpp"
#include "core/util/sha256.hpp"

namespace harlune {

// The open journal file: one compact JSON entry per line, each carrying in meta "h" the chain
// head after it. Lives in EngineState for the life of the process; no lock of its own (appends
// run under the engine write lock). Move-only.
struct Journal {
    std::filesystem::path path;
    std::unique_ptr<AppendFile> file;  // the append handle
    std::uint64_t seq = 0;             // seq of the last entry in the file; 0 when none
    Hash32 head{};                     // chain head after the last entry; zero when none
    // Set by a failed write or sync and never cleared: the file may now end in a partial line
    // or hold data the disk has not confirmed, so every later append is refused and the
    // engine must halt. A restart repairs the tail.
    bool poisoned = false;
};

struct JournalOpen {
    Journal journal;
    std::vector<Entry> entries;  // every stored entry, in file order
};

// Opens the journal at start-up: creates the parent directories, repairs a torn last line
// whatever its bytes (a complete entry gains its "\n"; anything else is cut and reported on
// standard error), reads every line as an Entry (blank lines and "\r\n" ends allowed) and
// recomputes the chain, checking it against every stored "h". Every error names the file:
// "journal {path}: {system error}" (a path that is not a regular file: "not a regular file",
// found without blocking), "journal {path} line {k}: stream did not contain valid UTF-8 at byte
// offset {o}" (o counted in the file), "journal {path} line {k}: {JSON reader's text}",
// "journal {path} line {k} (seq {s}): journal entry {s} does not convert: {}" and "... (seq {s}):
// journal head mismatch at seq {s}", lines counted from 1 in the file. A line that is not UTF-8
// wins over any other fault, and a line that does not read over an earlier chain fault. Does
// not check seq order or ledger rules.
Result<JournalOpen> journal_open(const std::filesystem::path& path, JournalIo& io = posix_journal_io());

// Receives each stored entry, in file order, once its chain head has been checked; the view is
// valid only during the call. Nothing it receives counts until journal_open_each returns
// success: a later line may still fail the open.
using JournalVisitor = std::function<void(const StoredEntry& entry)>;

// Receives each validated entry before its visit, so that a caller can start loading what its
// visitor will touch: on one thread just before its chain head is computed (the load overlaps
// the hash), on two a few entries ahead, on the visiting thread. It may see an entry that is
// then not visited (its head does not match).
using JournalPrefetch = std::function<void(const LedgerEntry& validated)>;

// How the open shares its work between threads.
struct OpenThreads {
    // A file of at least this many bytes is read, checked, parsed and chained on a second
    // thread while the calling thread visits its entries, in file order; a smaller one, and any
    // file when the process may run on one CPU only or no thread can be started, on the calling
    // thread alone. The visitor and the
    // prefetch always run on the calling thread, and JournalIo is used by one thread at a time.
    std::uint64_t second_from = UINT64_MAX;
    std::size_t chunk = std::size_t{1} << 20;  // bytes read at a time
};

// journal_open without the list: the file is read once, line by line (memory stays bounded: one
// read chunk plus the longest line, and on two threads a fixed pool of batches of lines), and
// every entry is handed to `visit` instead (and first to `prefetch`, when set). Same checks,
// same repairs, the same visits up to the line that ends the open, and the same error as when
// the whole file was checked for UTF-8 and repaired before its first line was read. Returns the
// open Journal.
Result<Journal> journal_open_each(const std::filesystem::path& path, const JournalVisitor& visit,
                                  JournalIo& io = posix_journal_io(),
                                  const JournalPrefetch& prefetch = nullptr, OpenThreads threads = {});

// Appends `entry` as one line with the new chain head in meta "h" (meta written canonical; a
// non-object meta becomes {"h":...}) and syncs it; only then do journal.seq and journal.head
// advance. A meta "h" that differs from the computed head is refused before anything is
// written. A failed write or sync returns the operating system's error, leaves seq and head
// unchanged and poisons the journal. Caller holds the engine write lock and has just applied
// the entry to the ledger.
Result<void> journal_append(Journal& journal, const Entry& entry);

// The two checks journal_append makes before it writes anything, for a caller that must make them
// before the ledger sees the entry (the mirror): a poisoned writer ("journal writer halted after an
// earlier write failure"), and, when `next` (the head after `entry`) is known, a meta "h" that differs
// from it ("journal head mismatch at seq {}"). None when the entry may be written.
std::optional<Error> journal_refusal(const Journal& journal, const Entry& entry,
                                     const std::optional<Hash32>& next);

// The write half of journal_append: `entry` with meta "h" = `next`, written and synced; then seq and
// head advance. A failed write or sync poisons the journal. Caller has made the checks above.
Result<void> journal_write(Journal& journal, const Entry& entry, const Hash32& next);

// Whole entries staged for one write, each line with its chain head in meta "h", in chain order after
// the journal's end: the request handler and the mirror stage a batch of requests' entries here and
// make them durable with one write and one sync.
struct JournalStage {
    std::string bytes;
    std::uint64_t seq = 0;  // seq of the last staged entry; the journal's when none is staged
    Hash32 head{};          // chain head after the last staged entry
    std::size_t entries = 0;

    // A point to rewind to: the entries staged after it are dropped.
    struct Mark {
        std::size_t bytes = 0;
        std::uint64_t seq = 0;
        Hash32 head{};
        std::size_t entries = 0;
    };
    Mark mark() const { return {bytes.size(), seq, head, entries}; }
    void rewind(const Mark& m) {
        bytes.resize(m.bytes);
        seq = m.seq;
        head = m.head;
        entries = m.entries;
    }
};

// Empties `stage` and places it at the journal's end.
void journal_stage_reset(const Journal& journal, JournalStage& stage);

// Stages `entry` (whose seq follows the stage's) with meta "h" = `next`, the head after it.
void journal_stage(JournalStage& stage, const Entry& entry, const Hash32& next);

// Why a staged write is not stored.
struct JournalWriteFailure {
    std::string text;  // the operating system's message
    // The file was cut back to its length before the write and the cut synced: nothing of the
    // write is stored and the writer may go on. False: the cut failed too (or the length was not
    // known); the file may hold any prefix of the write, and the journal is poisoned.
    bool cut_back = false;
};

// Writes everything staged with one write and one sync; then the journal's seq and head become the
// stage's and the stage is emptied. A failed write or sync cuts the file back (see
// JournalWriteFailure); seq and head stay. Nothing staged: nothing written. Caller holds the engine
// write lock.
std::optional<JournalWriteFailure> journal_write_stage(Journal& journal, JournalStage& stage);

// The stored lines, exactly as stored (without "\n" and a "\r" before it) and in file order,
// that read as an Entry whose seq is at least `from`; other lines are skipped. Opens its own
// handle and streams the file. Errors: the operating system's, or a line that is not UTF-8.
// Caller holds the engine read lock, so no append is half written.
Result<std::vector<std::string>> journal_read_from(const std::filesystem::path& path, std::uint64_t from);

}  // namespace harlune
