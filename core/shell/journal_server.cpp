#include "core/shell/journal_server.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/config/config_paths.hpp"
#include "core/journal/journal.hpp"
#include "core/journal/journal_read_from.hpp"
#include "core/journal/journal_seq_index.hpp"
#include "core/shell/peer_tasks.hpp"
#include "core/shell/pull_watch.hpp"

namespace harlune {

namespace asio = boost::asio;

struct JournalServing {
    explicit JournalServing(JournalServeLimits l) : limits(l), slots(l.pulls), index(l.index_spacing) {}
    const JournalServeLimits limits;
    PullSlots slots;
    JournalSeqIndex index;
    // The file reads of every pull: blocking reads never hold up the threads that carry connections.
    asio::thread_pool readers{2};
};

namespace {

// Runs `work` on `pool` and resumes the caller on its own executor with the result.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> on_pool(asio::thread_pool& pool, F work) {
    using R = std::invoke_result_t<F&>;
    co_return co_await asio::co_spawn(
        pool, [&work]() -> asio::awaitable<R> { co_return work(); }, asio::use_awaitable);
}

// Closes the connection (code 0, no reason: as when its handler drops it) when the armed time passes
// without a re-arm; every operation waiting on the puller then fails and the pull ends. Disarmed when
// destroyed.
class Deadline {
  public:
    Deadline(asio::any_io_executor executor, p2p::Connection connection)
        : timer_(std::make_shared<asio::steady_timer>(std::move(executor))),
          connection_(std::move(connection)) {}
    ~Deadline() { timer_->cancel(); }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    void arm(std::chrono::milliseconds after) {
        timer_->expires_after(after);  // a wait already armed completes as cancelled
        timer_->async_wait(
            [timer = timer_, connection = connection_](const boost::system::error_code& ec) mutable {
                if (!ec) connection.close(0, "");
            });
    }

  private:
    std::shared_ptr<asio::steady_timer> timer_;
    p2p::Connection connection_;
};

// The journal as it stands now: its file opened for reading and its length. Taken under the engine read
// lock, so no append is half written: the length ends after a whole line (or after the torn tail of a
// failed append, which the reader skips like any line that does not read).
struct JournalSnapshot {
    std::filesystem::path path;
    std::unique_ptr<ReadFile> file;
    std::uint64_t length = 0;
};

std::optional<JournalSnapshot> snapshot_journal(const Journal& journal) {
    JournalIo& io = posix_journal_io();
    auto length = io.file_size(journal.path);
    if (!length) return std::nullopt;
    auto file = io.open_read(journal.path);
    if (!file) return std::nullopt;
    return JournalSnapshot{journal.path, std::move(*file), *length};
}

// Moves the snapshot's read handle to the first line a pull of `from` may need; returns that offset.
Result<std::uint64_t> seek_first_line(JournalSeqIndex& index, JournalSnapshot& journal, std::uint64_t from) {
    auto start = index.start_for(posix_journal_io(), journal.path, journal.length, from);
    if (!start) return start;
    if (auto skipped = journal.file->skip(*start); !skipped) return std::move(skipped).error();
    return start;
}

}  // namespace

std::uint64_t journal_request_from(std::string_view request) {
    if (request.size() < 8) return 0;
    std::uint64_t from = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        from |= std::uint64_t{static_cast<unsigned char>(request[i])} << (8 * i);
    }
    return from;
}

asio::awaitable<p2p::Result<void>> serve_journal(AppHandle state, p2p::Connection connection,
                                                 std::shared_ptr<JournalServing> serving) {
    const JournalServeLimits& limits = serving->limits;
    std::string peer = connection.remote_id().to_text();
    if (!peer_may_read(state->config, peer)) {
        connection.close(1, "not allowed");
        co_return p2p::Result<void>{};
    }
    const auto& allow = state->config.p2p.allowlist;
    const bool listed = std::find(allow.begin(), allow.end(), peer) != allow.end();
    auto admitted = serving->slots.take(peer, listed, [replaced = connection]() mutable {
        replaced.close(0, "replaced by a newer pull of this peer");
    });
    if (!admitted.ticket) {
        connection.close(0, admitted.refusal);
        co_return p2p::Result<void>{};
    }
    PullSlots::Ticket& ticket = *admitted.ticket;

    auto executor = co_await asio::this_coro::executor;
    PullWatch watch(executor, connection, std::chrono::steady_clock::now() + limits.pull_timeout,
                    limits.pace);
    Deadline deadline(executor, connection);
    deadline.arm(limits.request_timeout);
    ticket.stalled(true);  // until the request is in, the pull waits on its puller
    auto stream = co_await connection.accept_bi();
    if (!stream) co_return stream.error();
    auto request = co_await stream->read_to_end(kJournalRequestMax);
    if (!request) co_return request.error();
    ticket.stalled(false);
    const std::uint64_t from = journal_request_from(*request);
    deadline.arm(limits.write_timeout);  // finding the first line may read the journal's new part

    std::optional<JournalSnapshot> journal;
    {
        auto engine = co_await state->engine.read();
        journal = snapshot_journal(engine->journal);
    }

    std::optional<std::uint64_t> start;
    if (journal) {
        auto found = co_await on_pool(serving->readers,
                                      [&] { return seek_first_line(serving->index, *journal, from); });
        if (found) start = *found;  // else the reply is empty, as for an unreadable journal
    }
    if (start) {
        JournalReadFrom reader(*journal->file, from, journal->length - *start, JournalReadFrom::kChunk,
                               limits.reply_max);
        std::string chunk;
        bool sent = false;
        watch.pace_on();
        for (bool more = true; more;) {
            auto read = co_await on_pool(serving->readers, [&] {
                chunk.clear();
                return reader.append_to(chunk, limits.write_chunk);
            });
            if (!read) {
                if (!sent) break;  // nothing went out yet: the reply is empty, as for an unreadable journal
                stream->reset(0);
                co_return p2p::Error{p2p::Errc::Io, read.error().message, {}, {}};
            }
            more = *read;
            if (chunk.empty()) continue;
            deadline.arm(limits.write_timeout);
            ticket.stalled(true);  // the write waits for the puller to take what is held
            auto wrote = co_await stream->write_all(std::string_view(chunk), kJournalReplyHeldMax);
            if (!wrote) co_return wrote.error();
            ticket.stalled(false);
            watch.moved(chunk.size());
            sent = true;
        }
        watch.pace_off();
    }
    if (auto finished = stream->finish(); !finished) co_return finished.error();

    // Closing here could drop reply bytes still in flight: the puller closes once it has read them all.
    deadline.arm(limits.close_timeout);
    ticket.stalled(true);
    (void)co_await connection.closed();
    co_return p2p::Result<void>{};
}

p2p::ProtocolHandler journal_proto(AppHandle state, JournalServeLimits limits) {
    auto serving = std::make_shared<JournalServing>(limits);
    return [state, serving](p2p::Connection conn) { return serve_journal(state, std::move(conn), serving); };
}

p2p::ProtocolHandler journal_proto(AppHandle state) {
    return journal_proto(std::move(state), JournalServeLimits{});
}

}  // namespace harlune
