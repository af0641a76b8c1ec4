#pragma once
// The pull shape of the journal protocol for loopback tests: a server that answers one request of at
// most 16 bytes with a pattern, and the puller that reads the reply to the end and closes "done".

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "core/p2p/endpoint.hpp"
#include "core/p2p/router.hpp"
#include "p2p_fixture.hpp"

namespace harlune::p2p::testing {

namespace asio = boost::asio;

inline constexpr const char* kPull = "harlune/test-pull/1";

// Reply byte i of a pull that asked from `from`: a pattern the puller can check.
inline char reply_byte(std::uint64_t from, std::size_t i) {
    return static_cast<char>((i * 31 + from) % 251);
}

inline std::string request_of(std::uint64_t from) {
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(from >> (8 * i));
    return bytes;
}

// The server side of a journal-like pull: at most 16 request bytes, `from` from the first 8
// (little-endian, 0 when fewer came), `reply_size` pattern bytes, then wait for the puller's close.
struct PullServer {
    std::size_t reply_size = 0;
    bool refuse = false;
    Mailbox<EndpointId> peers;
    Mailbox<CloseInfo> closes;
    Mailbox<Error> failures;

    ProtocolHandler handler() {
        return [this](Connection conn) -> asio::awaitable<Result<void>> {
            peers.push(conn.remote_id());
            if (refuse) {
                conn.close(1, "not allowed");
                co_return Result<void>{};
            }
            auto stream = co_await conn.accept_bi();
            if (!stream) co_return stream.error();
            auto request = co_await stream->read_to_end(16);
            if (!request) {
                failures.push(request.error());
                co_return request.error();
            }
            std::uint64_t from = 0;
            if (request->size() >= 8) {
                for (int i = 7; i >= 0; --i) from = from << 8 | static_cast<std::uint8_t>((*request)[i]);
            }
            std::string reply(reply_size, '\0');
            for (std::size_t i = 0; i < reply_size; ++i) reply[i] = reply_byte(from, i);
            auto written = co_await stream->write_all(reply);
            if (!written) co_return written.error();
            if (auto f = stream->finish(); !f) co_return f.error();
            closes.push(co_await conn.closed());
            co_return Result<void>{};
        };
    }
};

// The puller: one stream, the request, FIN, the reply to the end within `limit`, close 0 "done".
inline asio::awaitable<Result<std::string>> pull(Endpoint client, EndpointId server, std::string request,
                                                 std::size_t limit) {
    auto conn = co_await client.connect(server, kPull);
    if (!conn) co_return conn.error();
    auto stream = co_await conn->open_bi();
    if (!stream) co_return stream.error();
    if (auto w = co_await stream->write_all(request); !w) co_return w.error();
    if (auto f = stream->finish(); !f) co_return f.error();
    auto reply = co_await stream->read_to_end(limit);
    if (!reply) co_return reply.error();
    conn->close(0, "done");
    co_return reply;
}

}  // namespace harlune::p2p::testing
