/*
 * Reads one stored line by seq from each side and reduces it to its seq and chain head: from the
 * primary through an ordinary journal pull, and from this node's journal file. probe_primary reads
 * pieces until the first non-blank line arrives or the reply ends, resets the stream if more was
 * coming, and closes with "done". own_line uses the seq index to skip the lines before `seq` and
 * reads a single line. Both parse through line_head.
 */
#include "core/shell/mirror_probe.hpp"

#include <boost/asio/this_coro.hpp>
#include <memory>
#include <string_view>

#include "core/journal/journal_read_from.hpp"
#include "core/peers/journal_pull.hpp"
#include "core/peers/reply_lines.hpp"
#include "core/records/entry.hpp"
#include "core/shell/p2p_start.hpp"
#include "core/shell/pull_open.hpp"

namespace harlune {

namespace asio = boost::asio;

namespace {

// A meta "h" that is missing or is not a string leaves head empty rather than failing the parse;
// only a line that is no entry yields none.
std::optional<LineHead> line_head(std::string_view line) {
    auto entry = entry_from_json(line);
    if (!entry) return std::nullopt;
    LineHead out{entry->seq, std::nullopt};
    const JsonValue* head = entry->meta ? entry->meta->find("h") : nullptr;
    if (head != nullptr && head->is_string()) out.head = head->as_string();
    return out;
}

}  // namespace

asio::awaitable<p2p::Result<std::optional<LineHead>>> probe_primary(
    p2p::Endpoint endpoint, std::string peer, std::uint64_t from, MirrorSyncLimits limits,
    std::chrono::steady_clock::time_point deadline) {
    auto opened = co_await open_pull(std::move(endpoint), peer, from, limits, deadline);
    if (!opened) co_return opened.error();
    p2p::Stream& stream = opened->stream;
    PullWatch& watch = *opened->watch;
    auto failed = [&](const p2p::Error& error) { return opened->failed(error, limits); };

    // The reply's lines as split_reply_lines gives them: the first non-blank one is wanted.
    ReplyLines lines(limits.reply_max);
    watch.pace_on();
    bool ended = false;
    // A piece may end in the middle of a line, so reading goes on while no whole line has been
    // taken.
    while (lines.size() == 0) {
        auto piece = co_await stream.read_some(limits.read_piece);
        if (!piece) co_return failed(piece.error());
        if (piece->empty()) {
            ended = true;
            // An empty piece is the reply's end: finish settles any unterminated remainder, and
            // its error fails the probe.
            if (auto last = lines.finish(); !last) {
                co_return p2p::make_error(p2p::Errc::InvalidArgument, last.error().message);
            }
            break;
        }
        watch.moved(piece->size());
        auto took = lines.take(*piece);
        if (!took) co_return p2p::make_error(p2p::Errc::InvalidArgument, took.error().message);
        // take returns false once the reply bound is passed; if no whole line is in yet, the first
        // line alone is longer than reply_max.
        if (!*took && lines.size() == 0) {
            co_return p2p::make_error(p2p::Errc::ReadLimitExceeded,
                                      "journal reply holds no whole line within the read limit of " +
                                          std::to_string(limits.reply_max) + " bytes");
        }
    }
    // Only a stream not read to its end is reset; a reply that ended by itself just gets the
    // close.
    if (!ended) stream.reset(0);  // the rest of the reply is not wanted
    opened->connection.close(0, "done");
    if (lines.size() == 0) co_return std::optional<LineHead>{};
    auto head = line_head(lines[0]);
    if (!head) co_return p2p::make_error(p2p::Errc::InvalidArgument, "journal probe line is no entry");
    co_return head;
}

std::optional<LineHead> own_line(const std::filesystem::path& path, std::uint64_t length,
                                 JournalSeqIndex& index, std::uint64_t seq) {
    JournalIo& io = posix_journal_io();
    auto file = io.open_read(path);
    if (!file) return std::nullopt;
    auto start = index.start_for(io, path, length, seq);
    if (!start || !(*file)->skip(*start)) return std::nullopt;
    JournalReadFrom reader(**file, seq, length - *start);
    std::string text;
    auto read = reader.append_to(text, 1);
    if (!read || text.empty()) return std::nullopt;
    // When the text holds no newline, npos makes substr keep all of it.
    const std::size_t nl = text.find('\n');
    auto head = line_head(std::string_view(text).substr(0, nl));
    // A first line of a different seq means the journal holds no line for `seq`, so none is
    // returned instead of another line's head.
    if (!head || head->seq != seq) return std::nullopt;
    return head;
}

}  // namespace harlune
