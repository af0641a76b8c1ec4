// Endpoints talking over loopback in one process: identity checks, ALPN routing, the pull shape of the
// journal protocol (request of at most 16 bytes, reply read to the end, close "done" / "not allowed"),
// read limits, address lookup and hostile input.
#include <gtest/gtest.h>
#include <sodium.h>

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>

#include "p2p_fixture.hpp"
#include "p2p_pull.hpp"

namespace harlune::p2p {
namespace {

namespace asio = boost::asio;
using testing::LoopbackFixture;
using testing::Mailbox;

using testing::kPull;
using testing::pull;
using testing::PullServer;
using testing::reply_byte;
using testing::request_of;

// Connections are routed by this ALPN name to whichever echo-style handler a test registers.
constexpr const char* kEcho = "harlune/test-echo/1";

// Reads one request to its end and sends it back, then waits for the dialler to close.
asio::awaitable<Result<void>> echo(Connection conn) {
    auto stream = co_await conn.accept_bi();
    if (!stream) co_return stream.error();
    // The request may be up to 1 << 20 = 1,048,576 bytes; reading to the end waits for the dialler
    // to finish its side.
    auto request = co_await stream->read_to_end(1 << 20);
    if (!request) co_return request.error();
    auto written = co_await stream->write_all(request.value());
    if (!written) co_return written.error();
    // Finishing the stream lets the dialler's own read_to_end see the end of the reply.
    if (auto f = stream->finish(); !f) co_return f.error();
    co_await conn.closed();
    co_return Result<void>{};
}

// Everything a handler touches lives in the fixture: handlers may still run after the test body, until
// TearDown has closed the endpoints and joined the threads.
class EndpointTest : public LoopbackFixture {
  protected:
    // A server answering kPull through `pulls`, reachable from a new client by hint.
    void start_pull_server() {
        server_ = make_endpoint();
        client_ = make_endpoint();
        // The handler is registered before spawn starts serving, and the client learns the
        // server's address only through the hint.
        Router router(*server_);
        ASSERT_TRUE(router.accept(kPull, pulls.handler()).has_value());
        router.spawn();
        introduce(*client_, *server_);
    }
    PullServer pulls;
    Mailbox<CloseInfo> server_side;
    // Atomic because handler coroutines run on either of the fixture's two io threads.
    std::atomic<int> calls = 0;
    // Optional because only start_pull_server creates them.
    std::optional<Endpoint> server_;
    std::optional<Endpoint> client_;
};

TEST_F(EndpointTest, DiallerReachesPeerByIdAndAcceptorSeesDiallerId) {
    pulls.reply_size = 5;
    start_pull_server();
    auto reply = run(pull(*client_, server_->id(), request_of(0), 100));
    ASSERT_TRUE(reply.has_value()) << reply.error().message;
    EXPECT_EQ(reply->size(), 5u);
    // peers holds the id the server saw on the accepted connection; it must equal the client's
    // own.
    EXPECT_EQ(pulls.peers.pop(), client_->id());
}

TEST_F(EndpointTest, PullOfEightBytesIsAnsweredAndReadToTheEnd) {
    pulls.reply_size = 4 << 20;  // several windows: credit must flow back while reading
    start_pull_server();
    // A 64 MiB limit leaves the 4 MiB reply well inside it.
    auto reply = run(pull(*client_, server_->id(), request_of(12345), 64 << 20));
    ASSERT_TRUE(reply.has_value()) << reply.error().message;
    ASSERT_EQ(reply->size(), pulls.reply_size);
    // Samples 1024 bytes, at offsets 0, 4099, 8198 up to 4,193,277, each against reply_byte for
    // start 12345.
    for (std::size_t i = 0; i < reply->size(); i += 4099) ASSERT_EQ((*reply)[i], reply_byte(12345, i)) << i;
}

TEST_F(EndpointTest, ServerSeesThePullersCloseCodeAndReason) {
    pulls.reply_size = 10;
    start_pull_server();
    ASSERT_TRUE(run(pull(*client_, server_->id(), request_of(0), 100)).has_value());
    CloseInfo info = pulls.closes.pop();
    // The server sees an application close by its peer, carrying the 0 and "done" that pull sends
    // on success.
    EXPECT_EQ(info.by, CloseInfo::By::Peer);
    EXPECT_TRUE(info.application);
    EXPECT_EQ(info.code, 0u);
    EXPECT_EQ(info.reason, "done");
}

TEST_F(EndpointTest, RefusedPullerSeesCodeAndReason) {
    pulls.refuse = true;
    start_pull_server();
    auto reply = run(pull(*client_, server_->id(), request_of(0), 100));
    ASSERT_FALSE(reply.has_value());
    // A refusal reaches the puller as ConnectionClosed with the server's close details attached,
    // and the message is built from who closed, the code and the reason.
    EXPECT_EQ(reply.error().code, Errc::ConnectionClosed) << reply.error().message;
    ASSERT_TRUE(reply.error().close.has_value());
    EXPECT_EQ(reply.error().close->by, CloseInfo::By::Peer);
    EXPECT_TRUE(reply.error().close->application);
    EXPECT_EQ(reply.error().close->code, 1u);
    EXPECT_EQ(reply.error().close->reason, "not allowed");
    EXPECT_EQ(reply.error().message, "connection closed by peer with code 1: not allowed");
}

TEST_F(EndpointTest, ReplyLongerThanTheLimitFailsAndExactFitPasses) {
    pulls.reply_size = 1000;
    start_pull_server();
    auto over = run(pull(*client_, server_->id(), request_of(0), 999));
    ASSERT_FALSE(over.has_value());
    // 999 is one byte short of the 1000-byte reply, so the read fails; a limit of exactly 1000
    // passes, so the limit is inclusive.
    EXPECT_EQ(over.error().code, Errc::ReadLimitExceeded) << over.error().message;
    auto fit = run(pull(*client_, server_->id(), request_of(0), 1000));
    ASSERT_TRUE(fit.has_value()) << fit.error().message;
    EXPECT_EQ(fit->size(), 1000u);
}

TEST_F(EndpointTest, RequestSizeDecidesStartOrDrop) {
    pulls.reply_size = 3;
    start_pull_server();
    struct Case {
        std::size_t request_bytes;
        bool answered;
        std::uint64_t from;  // expected start when answered
    };
    // Request byte k holds k + 1. Under 8 bytes the start stays 0; from 8 bytes on it is the first
    // eight read little-endian, 01 02 … 08 giving 0x0807060504030201, and bytes 9 to 16 leave it
    // unchanged; 17 bytes exceed the server's 16-byte read.
    const Case cases[] = {{0, true, 0},
                          {7, true, 0},
                          {8, true, 0x0807060504030201},
                          {16, true, 0x0807060504030201},
                          {17, false, 0}};
    for (const auto& c : cases) {
        std::string request(c.request_bytes, '\0');
        for (std::size_t i = 0; i < request.size(); ++i) request[i] = static_cast<char>(i + 1);
        auto reply = run(pull(*client_, server_->id(), request, 100));
        if (c.answered) {
            ASSERT_TRUE(reply.has_value()) << c.request_bytes << ": " << reply.error().message;
            EXPECT_EQ(*reply,
                      std::string({reply_byte(c.from, 0), reply_byte(c.from, 1), reply_byte(c.from, 2)}))
                << c.request_bytes;
        } else {
            EXPECT_FALSE(reply.has_value()) << c.request_bytes;
            // The refusal is seen on the server side, where the handler's read failed on its
            // limit.
            EXPECT_EQ(pulls.failures.pop().code, Errc::ReadLimitExceeded);
        }
    }
}

TEST_F(EndpointTest, PeerWithAnotherKeyIsRefused) {
    auto client = make_endpoint();
    auto wanted = make_endpoint();
    auto impostor = make_endpoint();
    Router router(impostor);
    ASSERT_TRUE(router.accept(kEcho, echo).has_value());
    router.spawn();
    // Records wanted's id at the impostor's address, so the dial reaches a peer holding a
    // different key.
    client.add_heard_address(client.id(), wanted.id(), impostor.local_address());
    auto conn = run(client.connect(wanted.id(), kEcho));
    ASSERT_FALSE(conn.has_value());
    EXPECT_EQ(conn.error().code, Errc::ConnectFailed);
    // The error names the id the peer actually presented, which is the impostor's.
    EXPECT_NE(conn.error().message.find("presented endpoint id " + impostor.id().to_text()),
              std::string::npos)
        << conn.error().message;
}

TEST_F(EndpointTest, UnknownAlpnIsRefused) {
    auto server = make_endpoint();
    auto client = make_endpoint();
    Router router(server);
    ASSERT_TRUE(router.accept(kEcho, echo).has_value());
    router.spawn();
    introduce(client, server);
    auto conn = run(client.connect(server.id(), "harlune/unknown/1"));
    ASSERT_FALSE(conn.has_value());
    EXPECT_EQ(conn.error().code, Errc::ConnectFailed);
    // The server has no handler for this ALPN, and the refusal surfaces as a TLS alert in the
    // connect error.
    EXPECT_NE(conn.error().message.find("TLS alert 120"), std::string::npos) << conn.error().message;
}

TEST_F(EndpointTest, RouterServesOnAfterAHandlerFails) {
    auto server = make_endpoint();
    auto first = make_endpoint();
    auto second = make_endpoint();
    Router router(server);
    ASSERT_TRUE(router
                    .accept(kEcho,
                            [this](Connection conn) -> asio::awaitable<Result<void>> {
                                // The first call throws before touching the connection; later
                                // calls echo, so the router must survive the exception to answer
                                // the second client.
                                if (calls++ == 0) throw std::runtime_error("handler bug");
                                co_return co_await echo(conn);
                            })
                    .has_value());
    router.spawn();
    introduce(first, server);
    introduce(second, server);
    // Connects, sends "ping", finishes, reads the whole reply, then closes with 0 and "done"
    // whatever the read returned.
    auto exchange = [](Endpoint from, EndpointId to) -> asio::awaitable<Result<std::string>> {
        auto conn = co_await from.connect(to, kEcho);
        if (!conn) co_return conn.error();
        auto stream = co_await conn->open_bi();
        if (!stream) co_return stream.error();
        if (auto w = co_await stream->write_all(std::string_view("ping")); !w) co_return w.error();
        if (auto f = stream->finish(); !f) co_return f.error();
        auto reply = co_await stream->read_to_end(100);
        conn->close(0, "done");
        co_return reply;
    };
    // The first exchange meets the throwing handler and fails; the second gets the echo.
    EXPECT_FALSE(run(exchange(first, server.id())).has_value());
    auto reply = run(exchange(second, server.id()));
    ASSERT_TRUE(reply.has_value()) << reply.error().message;
    EXPECT_EQ(*reply, "ping");
}

TEST_F(EndpointTest, DroppedConnectionClosesWithCodeZero) {
    pulls.reply_size = 10;
    start_pull_server();
    run([&]() -> asio::awaitable<int> {
        auto conn = co_await client_->connect(server_->id(), kPull);
        EXPECT_TRUE(conn.has_value());
        // Results are ignored here; the test only needs the connection to be dropped after the
        // reply.
        auto stream = co_await conn->open_bi();
        (void)co_await stream->write_all(request_of(0));
        (void)stream->finish();
        (void)co_await stream->read_to_end(100);
        co_return 0;  // conn and stream go here without close
    }());
    // Dropping without close reaches the server as an application close with code 0 and an empty
    // reason, unlike the "done" of a clean pull.
    CloseInfo info = pulls.closes.pop();
    EXPECT_EQ(info.by, CloseInfo::By::Peer);
    EXPECT_TRUE(info.application);
    EXPECT_EQ(info.code, 0u);
    EXPECT_EQ(info.reason, "");
}

TEST_F(EndpointTest, UnknownIdHasNoAddress) {
    auto client = make_endpoint();
    // No hint and no directory: the client has nowhere to look up this fresh id.
    auto conn = run(client.connect(SecretKey::generate().public_id(), kEcho));
    ASSERT_FALSE(conn.has_value());
    EXPECT_EQ(conn.error().code, Errc::NoAddress);
}

TEST_F(EndpointTest, AcceptorLearnsTheDiallersAddress) {
    auto a = make_endpoint();
    auto b = make_endpoint();
    // Both endpoints serve echo, so either can be dialled.
    for (auto* e : {&a, &b}) {
        Router router(*e);
        ASSERT_TRUE(router.accept(kEcho, echo).has_value());
        router.spawn();
    }
    // introduce runs one way: only a gets b's address.
    introduce(a, b);
    auto ping = [](Endpoint from, EndpointId to) -> asio::awaitable<Result<std::string>> {
        auto conn = co_await from.connect(to, kEcho);
        if (!conn) co_return conn.error();
        auto stream = co_await conn->open_bi();
        if (!stream) co_return stream.error();
        if (auto w = co_await stream->write_all(std::string_view("x")); !w) co_return w.error();
        if (auto f = stream->finish(); !f) co_return f.error();
        auto reply = co_await stream->read_to_end(10);
        conn->close(0, "done");
        co_return reply;
    };
    ASSERT_TRUE(run(ping(a, b.id())).has_value());
    auto back = run(ping(b, a.id()));  // b was never told where a is
    // b can dial back only through the address it saw on a's incoming connection.
    EXPECT_TRUE(back.has_value()) << back.error().message;
}

TEST_F(EndpointTest, PeersOnOneHostFindEachOtherThroughTheDirectory) {
    // Both endpoints share this test's directory, so no introduce is needed.
    auto server = make_endpoint(true);
    auto client = make_endpoint(true);
    Router router(server);
    ASSERT_TRUE(router.accept(kEcho, echo).has_value());
    router.spawn();
    auto file = directory() / server.id().to_text();
    // Binding publishes a file named by the server's id text.
    ASSERT_TRUE(std::filesystem::exists(file));
    auto conn = run(client.connect(server.id(), kEcho));
    ASSERT_TRUE(conn.has_value()) << conn.error().message;
    server.close();
    // Closing the server removes its file.
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(EndpointTest, GarbageDatagramsLeaveTheEndpointServing) {
    auto server = make_endpoint();
    auto client = make_endpoint();
    Router router(server);
    ASSERT_TRUE(router.accept(kEcho, echo).has_value());
    router.spawn();
    introduce(client, server);
    // A plain UDP socket on an ephemeral loopback port, outside any endpoint, sends the junk.
    asio::ip::udp::socket raw(io_, asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    std::uint8_t junk[1500];
    for (int i = 0; i < 2000; ++i) {
        // randombytes_uniform(1500) yields 0 to 1499, so len runs from 1 to 1500 and always fits
        // junk.
        std::size_t len = 1 + static_cast<std::size_t>(randombytes_uniform(sizeof junk));
        randombytes_buf(junk, len);
        if (i % 2 == 0) {
            junk[0] = 0xc0;  // long header, QUIC v1 Initial, random rest
            std::memcpy(junk + 1, "\x00\x00\x00\x01", 4);
            // Every other datagram is padded to 1200 bytes, the least QUIC accepts for a datagram
            // carrying a client Initial.
            if (len < 1200) len = 1200;
        }
        raw.send_to(asio::buffer(junk, len), server.local_address());
    }
    // After 2000 junk datagrams a real dial must still complete.
    auto conn = run(client.connect(server.id(), kEcho));
    ASSERT_TRUE(conn.has_value()) << conn.error().message;
}

TEST_F(EndpointTest, QuietConnectionEndsByIdleTimeout) {
    // Both sides get a 300 ms idle timeout and no traffic follows the handshake.
    auto server = make_endpoint(false, 300);
    auto client = make_endpoint(false, 300);
    Router router(server);
    ASSERT_TRUE(router
                    .accept(kEcho,
                            [this](Connection conn) -> asio::awaitable<Result<void>> {
                                // The handler only waits for the close and hands its details to
                                // the test thread.
                                server_side.push(co_await conn.closed());
                                co_return Result<void>{};
                            })
                    .has_value());
    router.spawn();
    introduce(client, server);
    auto info = run([&]() -> asio::awaitable<CloseInfo> {
        auto conn = co_await client.connect(server.id(), kEcho);
        EXPECT_TRUE(conn.has_value());
        co_return co_await conn->closed();
    }());
    // The client sees a library close, not a peer close, with reason "idle timeout", and so does
    // the server.
    EXPECT_EQ(info.by, CloseInfo::By::Library);
    EXPECT_EQ(info.reason, "idle timeout");
    EXPECT_EQ(server_side.pop().reason, "idle timeout");
}

TEST_F(EndpointTest, ChunkedReadsReceiveTheWholeStream) {
    pulls.reply_size = 3 << 20;
    start_pull_server();
    auto total = run([&]() -> asio::awaitable<Result<std::string>> {
        auto conn = co_await client_->connect(server_->id(), kPull);
        if (!conn) co_return conn.error();
        auto stream = co_await conn->open_bi();
        if (!stream) co_return stream.error();
        (void)co_await stream->write_all(request_of(7));
        (void)stream->finish();
        std::string all;
        for (;;) {
            // Each read returns at most 10,000 bytes and an empty chunk ends the loop, so the
            // 3,145,728-byte reply takes at least 315 reads.
            auto chunk = co_await stream->read_some(10'000);
            if (!chunk) co_return chunk.error();
            if (chunk->empty()) break;
            EXPECT_LE(chunk->size(), 10'000u);
            all += *chunk;
        }
        conn->close(0, "done");
        co_return all;
    }());
    ASSERT_TRUE(total.has_value()) << total.error().message;
    ASSERT_EQ(total->size(), pulls.reply_size);
    // Checks the last byte, index 3,145,727, against reply_byte for start 7.
    EXPECT_EQ((*total)[pulls.reply_size - 1], reply_byte(7, pulls.reply_size - 1));
}

TEST_F(EndpointTest, ResetStreamReachesTheReaderWithItsCode) {
    auto server = make_endpoint();
    auto client = make_endpoint();
    Router router(server);
    ASSERT_TRUE(router
                    .accept(kEcho,
                            [](Connection conn) -> asio::awaitable<Result<void>> {
                                auto stream = co_await conn.accept_bi();
                                if (!stream) co_return stream.error();
                                (void)co_await stream->write_all(std::string_view("partial"));
                                // The bytes already written do not spare the reader: after the
                                // reset, read_to_end reports StreamReset with code 7.
                                stream->reset(7);
                                co_await conn.closed();
                                co_return Result<void>{};
                            })
                    .has_value());
    router.spawn();
    introduce(client, server);
    auto outcome = run([&]() -> asio::awaitable<std::pair<Result<std::string>, Result<void>>> {
        auto conn = co_await client.connect(server.id(), kEcho);
        EXPECT_TRUE(conn.has_value());
        auto stream = co_await conn->open_bi();
        EXPECT_TRUE(stream.has_value());
        (void)co_await stream->write_all(std::string_view("x"));
        (void)stream->finish();
        // Written after this side's own finish, so it fails as StreamFinished whatever the server
        // does.
        auto late_write = co_await stream->write_all(std::string_view("y"));
        auto reply = co_await stream->read_to_end(100);
        conn->close(0, "done");
        co_return std::make_pair(reply, late_write);
    }());
    ASSERT_FALSE(outcome.first.has_value());
    EXPECT_EQ(outcome.first.error().code, Errc::StreamReset) << outcome.first.error().message;
    EXPECT_EQ(outcome.first.error().stream_code, 7u);
    ASSERT_FALSE(outcome.second.has_value());
    EXPECT_EQ(outcome.second.error().code, Errc::StreamFinished);
}

TEST_F(EndpointTest, DiallingItselfIsRefused) {
    auto e = make_endpoint();
    // No hint exists for its own id either, yet the expected error is InvalidArgument, not
    // NoAddress.
    auto conn = run(e.connect(e.id(), kEcho));
    ASSERT_FALSE(conn.has_value());
    EXPECT_EQ(conn.error().code, Errc::InvalidArgument);
}

}  // namespace
}  // namespace harlune::p2p
