#include "core/shell/journal_server.hpp"

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <optional>
#include <string>
#include <utility>

#include "core/config/config_paths.hpp"
#include "core/journal/journal.hpp"
#include "core/journal/journal_read_from.hpp"
#include "core/shell/peer_tasks.hpp"

namespace harlune {

namespace asio = boost::asio;

namespace {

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
    std::unique_ptr<ReadFile> file;
    std::uint64_t length = 0;
};

std::optional<JournalSnapshot> snapshot_journal(const Journal& journal) {
    JournalIo& io = posix_journal_io();
    auto length = io.file_size(journal.path);
    if (!length) return std::nullopt;
    auto file = io.open_read(journal.path);
    if (!file) return std::nullopt;
    return JournalSnapshot{std::move(*file), *length};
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
                                                 std::shared_ptr<PullSlots> slots,
                                                 JournalServeLimits limits) {
    std::string peer = connection.remote_id().to_text();
    if (!peer_may_read(state->config, peer)) {
        connection.close(1, "not allowed");
        co_return p2p::Result<void>{};
    }
    const auto& allow = state->config.p2p.allowlist;
    auto ticket = slots->try_take(peer, std::find(allow.begin(), allow.end(), peer) != allow.end());
    if (!ticket) {
        connection.close(0, "");
        co_return p2p::Result<void>{};
    }

    Deadline deadline(co_await asio::this_coro::executor, connection);
    deadline.arm(limits.request_timeout);
    auto stream = co_await connection.accept_bi();
    if (!stream) co_return stream.error();
    auto request = co_await stream->read_to_end(kJournalRequestMax);
    if (!request) co_return request.error();
    const std::uint64_t from = journal_request_from(*request);

    std::optional<JournalSnapshot> journal;
    {
        auto engine = co_await state->engine.read();
        journal = snapshot_journal(engine->journal);
    }

    if (journal) {
        JournalReadFrom reader(*journal->file, from, journal->length);
        std::string chunk;
        bool sent = false;
        for (bool more = true; more;) {
            chunk.clear();
            auto read = reader.append_to(chunk, limits.write_chunk);
            if (!read) {
                if (!sent) break;  // nothing went out yet: the reply is empty, as for an unreadable journal
                stream->reset(0);
                co_return p2p::Error{p2p::Errc::Io, read.error().message, {}, {}};
            }
            more = *read;
            if (chunk.empty()) continue;
            deadline.arm(limits.write_timeout);
            auto wrote = co_await stream->write_all(std::string_view(chunk));
            if (!wrote) co_return wrote.error();
            sent = true;
        }
    }
    if (auto finished = stream->finish(); !finished) co_return finished.error();

    // Closing here could drop reply bytes still in flight: the puller closes once it has read them all.
    deadline.arm(limits.close_timeout);
    (void)co_await connection.closed();
    co_return p2p::Result<void>{};
}

p2p::ProtocolHandler journal_proto(AppHandle state, JournalServeLimits limits) {
    auto slots = std::make_shared<PullSlots>(limits.pulls);
    return [state, slots, limits](p2p::Connection conn) {
        return serve_journal(state, std::move(conn), slots, limits);
    };
}

p2p::ProtocolHandler journal_proto(AppHandle state) {
    return journal_proto(std::move(state), JournalServeLimits{});
}

}  // namespace harlune
