#include "core/peers/journal_server.hpp"

#include <string>
#include <utility>
#include <vector>

#include "core/config/config_paths.hpp"
#include "core/journal/journal.hpp"
#include "core/peers/peer_tasks.hpp"

namespace harlune {

namespace asio = boost::asio;

namespace {

// Lines are gathered into writes of about this size, so a long tail is not one await per line.
constexpr std::size_t kWriteChunk = 64 * 1024;

}  // namespace

std::uint64_t journal_request_from(std::string_view request) {
    if (request.size() < 8) return 0;
    std::uint64_t from = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        from |= std::uint64_t{static_cast<unsigned char>(request[i])} << (8 * i);
    }
    return from;
}

asio::awaitable<p2p::Result<void>> serve_journal(AppHandle state, p2p::Connection connection) {
    std::string peer = connection.remote_id().to_text();
    if (!peer_may_read(state->config, peer)) {
        connection.close(1, "not allowed");
        co_return p2p::Result<void>{};
    }

    auto stream = co_await connection.accept_bi();
    if (!stream) co_return stream.error();
    auto request = co_await stream->read_to_end(kJournalRequestMax);
    if (!request) co_return request.error();
    std::uint64_t from = journal_request_from(*request);

    std::vector<std::string> lines;
    {
        auto engine = co_await state->engine.read();
        auto read = journal_read_from(engine->journal.path, from);
        if (read) lines = std::move(*read);  // an unreadable journal answers with nothing
    }

    std::string chunk;
    for (const auto& line : lines) {
        chunk.append(line);
        chunk.push_back('\n');
        if (chunk.size() >= kWriteChunk) {
            auto wrote = co_await stream->write_all(std::string_view(chunk));
            if (!wrote) co_return wrote.error();
            chunk.clear();
        }
    }
    if (!chunk.empty()) {
        auto wrote = co_await stream->write_all(std::string_view(chunk));
        if (!wrote) co_return wrote.error();
    }
    if (auto finished = stream->finish(); !finished) co_return finished.error();

    // Closing here could drop reply bytes still in flight: the puller closes once it has read them all.
    (void)co_await connection.closed();
    co_return p2p::Result<void>{};
}

p2p::ProtocolHandler journal_proto(AppHandle state) {
    return [state](p2p::Connection conn) { return serve_journal(state, std::move(conn)); };
}

}  // namespace harlune
