/*
 * Opens the mirror's side of one journal pull and turns its failures into the error a caller
 * should report. open_pull parses the peer id, connects under the journal ALPN and starts a
 * PullWatch on the connection at once. It then opens a bidirectional stream, writes the start seq
 * and finishes sending. Every failure after the watch exists goes through watched_error, so a pull
 * the watch cut off reports the deadline or pace reason rather than the closed-connection error
 * that cutting it caused. OpenPull::failed applies the same rule to later operations on the
 * returned pull.
 */
#include "core/shell/pull_open.hpp"

#include <boost/asio/this_coro.hpp>
#include <span>

#include "core/shell/p2p_start.hpp"

namespace harlune {

namespace asio = boost::asio;

// Both reasons use ConnectionClosed, because the watch ends a pull by closing its connection;
// `deadline` false means the pace ended it.
p2p::Error pull_watch_error(bool deadline, const MirrorSyncLimits& limits) {
    if (deadline) {
        return p2p::make_error(p2p::Errc::ConnectionClosed, "journal pull passed the pass deadline of " +
                                                                std::to_string(limits.pass_timeout.count()) +
                                                                " ms");
    }
    return p2p::make_error(p2p::Errc::ConnectionClosed,
                           "journal pull moved fewer than " + std::to_string(limits.pace.min_bytes_per_sec) +
                               " bytes/s over " + std::to_string(limits.pace.window.count()) + " ms");
}

namespace {

// While the watch has not ended, the operation's own error is passed through unchanged.
p2p::Error watched_error(const PullWatch& watch, const p2p::Error& error, const MirrorSyncLimits& limits) {
    const PullWatch::Ended why = watch.ended();
    return why == PullWatch::Ended::No ? error : pull_watch_error(why == PullWatch::Ended::Deadline, limits);
}

}  // namespace

p2p::Error OpenPull::failed(const p2p::Error& error, const MirrorSyncLimits& limits) const {
    return watched_error(*watch, error, limits);
}

asio::awaitable<p2p::Result<OpenPull>> open_pull(p2p::Endpoint endpoint, const std::string& peer,
                                                 std::uint64_t from, const MirrorSyncLimits& limits,
                                                 std::chrono::steady_clock::time_point deadline) {
    auto id = p2p::parse_endpoint_id(peer);
    if (!id) co_return p2p::make_error(p2p::Errc::InvalidArgument, "invalid endpoint id");
    auto connection = co_await endpoint.connect(*id, std::string(kJournalAlpn));
    if (!connection) co_return connection.error();
    // The watch starts right after the connect, so the deadline and pace also cover opening the
    // stream and writing the request; PullWatch can be neither copied nor moved, so it is held by
    // pointer.
    auto watch =
        std::make_unique<PullWatch>(co_await asio::this_coro::executor, *connection, deadline, limits.pace);
    auto fail = [&](const p2p::Error& error) { return watched_error(*watch, error, limits); };
    auto stream = co_await connection->open_bi();
    if (!stream) co_return fail(stream.error());
    std::uint8_t request[8];
    // Little-endian: byte i holds bits 8i to 8i+7, so from = 0x0102 is sent as 02 01 00 00 00 00
    // 00 00.
    for (std::size_t i = 0; i < 8; ++i) request[i] = static_cast<std::uint8_t>(from >> (8 * i));
    auto wrote = co_await stream->write_all(std::span<const std::uint8_t>(request, 8));
    if (!wrote) co_return fail(wrote.error());
    // Finishing the sending side marks the 8-byte request as complete.
    if (auto finished = stream->finish(); !finished) co_return fail(finished.error());
    co_return OpenPull{*connection, std::move(*stream), std::move(watch)};
}

}  // namespace harlune
