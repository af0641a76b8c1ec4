#include <sched.h>

#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>

#include "core/journal/blank_line.hpp"
#include "core/journal/chain_head.hpp"
#include "core/journal/chain_step.hpp"
#include "core/journal/convert_entry.hpp"
#include "core/journal/entry_bytes.hpp"
#include "core/journal/journal.hpp"
#include "core/journal/line_batches.hpp"
#include "core/journal/line_reader.hpp"
#include "core/journal/written_line.hpp"
#include "core/util/hex.hpp"
#include "core/util/unicode_text.hpp"

namespace harlune {

namespace {

Error head_mismatch(std::uint64_t seq) {
    return Error("journal head mismatch at seq " + std::to_string(seq));
}

// "journal {path}": where every error of the open begins.
std::string journal_named(const std::filesystem::path& path) {
    return "journal " + path.string();
}

// "journal {path} line {number}", the line counted from 1 in the file as it is on disk.
std::string line_named(const std::filesystem::path& path, std::uint64_t number) {
    return journal_named(path) + " line " + std::to_string(number);
}

// A file operation's error with the journal's path in front.
Error at_journal(const std::filesystem::path& path, Error e) {
    e.message = journal_named(path) + ": " + e.message;
    return e;
}

// Repairs the unterminated last line: a tail that reads as an entry gains its "\n" and is
// kept (true); anything else was never acknowledged and is cut away (false).
Result<bool> repair_torn_tail(const std::filesystem::path& path, std::string_view tail, std::uint64_t offset,
                              JournalIo& io) {
    if (entry_from_json(tail).has_value()) {
        if (auto st = io.append_bytes(path, "\n"); !st) return at_journal(path, std::move(st).error());
        return true;
    }
    io.notice("journal: dropping a torn last line (" + std::to_string(tail.size()) +
              " bytes), never acknowledged");
    if (auto st = io.truncate(path, offset); !st) return at_journal(path, std::move(st).error());
    return false;
}

// The view visitors receive: the meta is `written` for a line read the fast way, else that of
// `general`, the record the general reader made.
StoredEntry stored_entry(std::string_view text, const LedgerEntry& validated, const WrittenMeta& written,
                         const Entry* general) {
    if (general == nullptr) return StoredEntry(text, validated, written);
    return StoredEntry(text, validated, general->meta ? &*general->meta : nullptr);
}

// Where LineChain hands the lines it has read: it asks for each entry's chain head, then hands
// on the entries whose head checked out.
class LineSink {
  public:
    virtual ~LineSink() = default;
    // The chain head after `validated` from `prev`.
    virtual Hash32 head_after(const Hash32& prev, const LedgerEntry& validated) = 0;
    // The entry last given to head_after is chained: it is visited next, in file order. Its
    // meta is `written` for a line read the fast way, else that of `general` (which the sink
    // may take over).
    virtual void take(std::string_view text, const LedgerEntry& validated, const WrittenMeta& written,
                      Entry* general) = 0;
};

// One thread: each line is visited as soon as it is chained.
class VisitNow final : public LineSink {
  public:
    explicit VisitNow(const JournalVisitor& visit) : visit_(visit) {}

    Hash32 head_after(const Hash32& prev, const LedgerEntry& validated) override {
        return chain_head(prev, validated);
    }
    void take(std::string_view text, const LedgerEntry& validated, const WrittenMeta& written,
              Entry* general) override {
        visit_(stored_entry(text, validated, written, general));
    }

  private:
    const JournalVisitor& visit_;
};

// Reads, chains and checks the stored lines one at a time, handing each entry on. The first
// line that does not read and the first chain fault are held while the rest of the file is
// still read, because what comes later decides which error the open ends with.
class LineChain {
  public:
    LineChain(const std::filesystem::path& path, LineSink& sink, const JournalPrefetch& prefetch)
        : path_(path), sink_(sink), prefetch_(prefetch) {}

    // `number`: the line's place in the file, counted from 1, for the errors.
    void take(std::string_view text, std::uint64_t number) {
        if (read_fault_ || is_blank_line(text)) return;
        number_ = number;
        if (convert_written_line(text, validated_, written_, spares_)) {
            if (!chain_fault_) chain(text, nullptr);
            return;
        }
        auto read = entry_from_json(text);
        if (!read) {
            read_fault_ = Error(line_named(path_, number) + ": " + read.error().text());
            return;
        }
        if (chain_fault_) return;
        entry_ = std::move(read).value();
        if (!convert_entry_into(entry_, validated_)) {
            chain_fault_ = fault_here(entry_.seq, convert_error(entry_.seq, code(RejectReason::Shape)));
            return;
        }
        chain(text, &entry_);
    }

    // A line that does not read wins over an earlier chain fault.
    Result<Journal> finish() {
        if (read_fault_) return *read_fault_;
        if (chain_fault_) return *chain_fault_;
        return std::move(journal_);
    }

  private:
    void chain(std::string_view text, Entry* general) {
        if (prefetch_) prefetch_(validated_);
        const Hash32 next = sink_.head_after(journal_.head, validated_);
        if (auto h = stored_entry(text, validated_, written_, general).meta_string("h")) {
            char hex[64];
            hex_lower_into(next.data(), next.size(), hex);
            if (*h != std::string_view(hex, sizeof hex)) {
                chain_fault_ = fault_here(validated_.seq, head_mismatch(validated_.seq));
                return;
            }
        }
        journal_.head = next;
        journal_.seq = validated_.seq;
        sink_.take(text, validated_, written_, general);
    }

    // "journal {path} line {k} (seq {s}): {message}" for the line being taken.
    Error fault_here(std::uint64_t seq, const Error& e) const {
        return Error(line_named(path_, number_) + " (seq " + std::to_string(seq) + "): " + e.message);
    }

    const std::filesystem::path& path_;
    LineSink& sink_;
    const JournalPrefetch& prefetch_;
    std::uint64_t number_ = 0;  // of the line being taken
    Journal journal_;
    std::optional<Error> read_fault_;
    std::optional<Error> chain_fault_;
    LedgerEntry validated_;  // reused: its storage outlives the lines
    TextSpares spares_;      // strings validated_ dropped, for the next line
    WrittenMeta written_;    // of the last line read the fast way
    Entry entry_;            // the last line read the general way
};

using BatchHead = LineBatch::Head;
using MetaMember = WrittenMeta::Member;

constexpr std::size_t round_up8(std::size_t n) {
    return (n + 7) & ~std::size_t{7};
}

// Two threads, the reading side: each chained line becomes a record of the batch being
// filled (see LineBatch), and each batch keeps the buffer its lines lie in.
class BatchFiller final : public LineSink, public LineBuffers {
  public:
    // The visiting thread gave up; the reading thread unwinds with this and stops.
    struct Abandoned {};

    explicit BatchFiller(BatchPipe& pipe) : pipe_(pipe), batch_(claim()) {}

    // Stages the record, its chain message written in place and hashed there.
    Hash32 head_after(const Hash32& prev, const LedgerEntry& validated) override {
        std::string& out = batch_->records;
        // Whatever was staged for a line whose head did not check out is written over.
        staged_ = committed_;
        // The records were last read on the other core: claim the lines a few records ahead,
        // so that the writes below do not each wait for a line to come back.
        for (std::size_t at = staged_ + kClaimAhead; at < staged_ + kClaimAhead + 512 && at < out.capacity();
             at += 64) {
            __builtin_prefetch(out.data() + at, 1);
        }
        out.resize(staged_ + sizeof(BatchHead) + kHeadPrefixSize);
        put_head_prefix(out.data() + staged_ + sizeof(BatchHead), prev);
        append_entry_bytes(out, validated);
        const std::size_t message = staged_ + sizeof(BatchHead);
        return chain_head_of_message(std::string_view(out.data() + message, out.size() - message));
    }

    void take(std::string_view text, const LedgerEntry& validated, const WrittenMeta& written,
              Entry* general) override {
        std::string& out = batch_->records;
        BatchHead head;
        head.text = text;
        head.message_size = out.size() - staged_ - sizeof(BatchHead);
        head.deltas = validated.deltas.size();
        if (general != nullptr) {
            if (batch_->general_count == batch_->general.size()) batch_->general.emplace_back();
            batch_->general[batch_->general_count++] = std::move(*general);
            head.general = static_cast<std::uint32_t>(batch_->general_count);
        } else {
            head.meta_count = static_cast<std::uint32_t>(written.count);
        }
        const std::size_t members = round_up8(out.size());
        out.resize(members + head.meta_count * sizeof(MetaMember));
        std::memcpy(out.data() + members, written.members.data(), head.meta_count * sizeof(MetaMember));
        head.size = out.size() - staged_;
        std::memcpy(out.data() + staged_, &head, sizeof head);
        ++batch_->count;
        committed_ = out.size();
    }

    bool full() const { return batch_->count == LineBatch::kMaxLines; }

    std::vector<char> turn(std::vector<char> full) override {
        send(std::move(full));
        batch_ = claim();
        return std::move(batch_->text);
    }

    // Sends the last batch, with the reader's last buffer.
    void finish(std::vector<char> last) { send(std::move(last)); }

  private:
    LineBatch* claim() {
        LineBatch* b = pipe_.empty();
        if (b == nullptr) throw Abandoned{};
        return b;
    }

    void send(std::vector<char> text) {
        batch_->records.resize(committed_);
        batch_->text = std::move(text);
        pipe_.send(batch_);
        committed_ = 0;
    }

    static constexpr std::size_t kClaimAhead = 2048;  // bytes, about four records

    BatchPipe& pipe_;
    LineBatch* batch_;
    std::size_t staged_ = 0;     // where the record being staged starts
    std::size_t committed_ = 0;  // end of the last record taken
};

// One pass over the file. The unterminated last line is repaired first, whatever its bytes (it was
// never acknowledged): a complete entry gains its "\n", anything else is cut. Then the faults come in
// this order: the first line that is not UTF-8, then a read error, then the first line that does not
// read, then the first chain fault; after a line that is not UTF-8 the rest is only read, for the repair.
// With `filler`, a batch is handed on as soon as it holds its most lines.
Result<Journal> read_and_chain(const std::filesystem::path& path, LineReader& lines, LineChain& chain,
                               JournalIo& io, BatchFiller* filler) {
    std::optional<Error> utf8_fault;
    std::uint64_t number = 0;
    while (auto line = lines.next()) {
        ++number;
        if (!line->terminated) {
            auto kept = repair_torn_tail(path, line->text, line->offset, io);
            if (!kept) return std::move(kept).error();
            if (!*kept) break;
        }
        if (utf8_fault) continue;
        // A "\n" is never inside a UTF-8 sequence, so line by line is the same test as whole.
        if (auto bad = text::first_invalid_utf8(line->text)) {
            utf8_fault =
                Error(line_named(path, number) + ": stream did not contain valid UTF-8 at byte offset " +
                      std::to_string(line->offset + *bad));
            continue;
        }
        std::string_view text = line->text;
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        chain.take(text, number);
        if (filler != nullptr && filler->full()) lines.turn();
    }
    if (utf8_fault) return *utf8_fault;
    if (lines.error()) return at_journal(path, *lines.error());
    return chain.finish();
}

Result<Journal> read_on_one_thread(const std::filesystem::path& path, ReadFile& file, std::uint64_t size,
                                   const JournalVisitor& visit, const JournalPrefetch& prefetch,
                                   JournalIo& io, std::size_t chunk) {
    VisitNow sink(visit);
    LineChain chain(path, sink, prefetch);
    LineReader lines(file, size, chunk);
    return read_and_chain(path, lines, chain, io, nullptr);
}

// The reading thread's whole work: everything but the visits. Its outcome is read after join.
struct ReadingSide {
    std::optional<Result<Journal>> result;
    std::exception_ptr thrown;  // what the reading thread threw (it can only run out of memory)

    void run(const std::filesystem::path& path, ReadFile& file, std::uint64_t size, JournalIo& io,
             std::size_t chunk, BatchPipe& pipe) {
        try {
            BatchFiller filler(pipe);
            const JournalPrefetch none;  // the ledger belongs to the visiting thread
            LineChain chain(path, filler, none);
            LineReader lines(file, size, chunk, &filler);
            result = read_and_chain(path, lines, chain, io, &filler);
            // Also after an error: the lines before it are visited first, as on one thread.
            filler.finish(lines.release());
        } catch (const BatchFiller::Abandoned&) {
        } catch (...) {
            thrown = std::current_exception();
        }
        pipe.close();
    }
};

// The visiting side: reads each record back into storage of its own, a few records ahead of
// its visit so that `prefetch` can start loading what the visit will touch.
class BatchVisitor {
  public:
    BatchVisitor(const JournalVisitor& visit, const JournalPrefetch& prefetch)
        : visit_(visit), prefetch_(prefetch) {}

    void visit(const LineBatch& batch) {
        const char* next = batch.records.data();
        std::size_t read = 0;
        for (std::size_t i = 0; i < batch.count; ++i) {
            while (read < batch.count && read < i + kAhead) {
                next = read_back(next, ahead_[read % kAhead]);
                if (prefetch_) prefetch_(ahead_[read % kAhead].validated);
                ++read;
            }
            const Decoded& d = ahead_[i % kAhead];
            const Entry* general = d.general == 0 ? nullptr : &batch.general[d.general - 1];
            visit_(stored_entry(d.text, d.validated, d.written, general));
        }
    }

  private:
    static constexpr std::size_t kAhead = 4;

    struct Decoded {
        std::string_view text;
        LedgerEntry validated;
        TextSpares spares;
        WrittenMeta written;
        std::uint32_t general = 0;
    };

    // The record at `at` into `out`; returns where the next one starts.
    static const char* read_back(const char* at, Decoded& out) {
        BatchHead head;
        std::memcpy(&head, at, sizeof head);
        // Later records stream in behind this one.
        __builtin_prefetch(at + 2048);
        const std::string_view message(at + sizeof head, head.message_size);
        // Written by this process a moment ago: it always reads back.
        if (!read_entry_bytes(message.substr(kHeadPrefixSize), head.deltas, out.validated, out.spares))
            std::abort();
        out.text = head.text;
        out.general = head.general;
        out.written.count = head.meta_count;
        const std::size_t members = round_up8(sizeof head + head.message_size);
        std::memcpy(out.written.members.data(), at + members, head.meta_count * sizeof(MetaMember));
        // The meta's texts lie in the line, which the other core read in: start their transfer
        // now, a few records before the visit reads them.
        if (head.meta_count > 0) {
            const char* from = out.written.members[0].key.data();
            const MetaMember& last = out.written.members[head.meta_count - 1];
            const char* to = last.text.data() + last.text.size();
            for (const char* p = from; p < to; p += 64) __builtin_prefetch(p);
            __builtin_prefetch(to);
        }
        return at + head.size;
    }

    const JournalVisitor& visit_;
    const JournalPrefetch& prefetch_;
    std::array<Decoded, kAhead> ahead_;
};

// Visits every batch in order on the calling thread.
void visit_batches(BatchPipe& pipe, const JournalVisitor& visit, const JournalPrefetch& prefetch) {
    BatchVisitor visitor(visit, prefetch);
    while (LineBatch* batch = pipe.next()) {
        visitor.visit(*batch);
        pipe.give_back(batch);
    }
}

// CPUs this process may run on. On one, a second thread could only take turns with the first.
int usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return CPU_COUNT(&set);
}

// The reading, parsing and chaining on a second thread, the visits on this one, in file order.
// None when no thread could be started.
std::optional<Result<Journal>> read_on_two_threads(const std::filesystem::path& path, ReadFile& file,
                                                   std::uint64_t size, const JournalVisitor& visit,
                                                   const JournalPrefetch& prefetch, JournalIo& io,
                                                   std::size_t chunk) {
    BatchPipe pipe;
    ReadingSide reading;
    std::thread reader;
    try {
        reader = std::thread([&] { reading.run(path, file, size, io, chunk, pipe); });
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    try {
        visit_batches(pipe, visit, prefetch);
    } catch (...) {
        // A thread still running at its destruction would end the process.
        pipe.abandon();
        reader.join();
        throw;
    }
    reader.join();
    if (reading.thrown) std::rethrow_exception(reading.thrown);
    return std::move(reading.result);
}

}  // namespace

Result<Journal> journal_open_each(const std::filesystem::path& path, const JournalVisitor& visit,
                                  JournalIo& io, const JournalPrefetch& prefetch, OpenThreads threads) {
    if (path.has_parent_path()) {
        if (auto st = io.create_directories(path.parent_path()); !st) {
            Error e = std::move(st).error();
            e.message = journal_named(path) + ": creating " + path.parent_path().string() + ": " + e.message;
            return e;
        }
    }
    Journal journal;
    if (auto size = io.file_size(path)) {
        auto file = io.open_read(path);
        if (!file) return at_journal(path, std::move(file).error());
        std::optional<Result<Journal>> read;
        if (*size >= threads.second_from && usable_cpus() >= 2)
            read = read_on_two_threads(path, **file, *size, visit, prefetch, io, threads.chunk);
        if (!read) read = read_on_one_thread(path, **file, *size, visit, prefetch, io, threads.chunk);
        if (!*read) return std::move(*read).error();
        journal = std::move(*read).value();
    }
    auto file = io.open_append(path);
    if (!file) return at_journal(path, std::move(file).error());
    journal.path = path;
    journal.file = std::move(file).value();
    return journal;
}

Result<JournalOpen> journal_open(const std::filesystem::path& path, JournalIo& io) {
    std::vector<Entry> entries;
    // Every line handed on has read already, so reading it again cannot fail.
    auto journal = journal_open_each(
        path, [&entries](const StoredEntry& e) { entries.push_back(*entry_from_json(e.line())); }, io);
    if (!journal) return std::move(journal).error();
    return JournalOpen{std::move(journal).value(), std::move(entries)};
}

}  // namespace harlune
