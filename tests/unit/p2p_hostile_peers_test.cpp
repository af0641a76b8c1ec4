// Attacks staged over loopback against one serving endpoint: connection hoarding by one key or many,
// connections that never open a stream, floods of half-open handshakes from spoofed addresses, a
// handshake the server gives up after the client finished, and extra streams. Each test asserts that
// the peers the node must keep serving still connect and pull while the attack lasts.
//
// Linux routes all of 127.0.0.0/8 to the loopback interface, so attackers get addresses of their own.
#include "p2p_hostile_peers.hpp"

#include <gtest/gtest.h>
#include <ngtcp2/ngtcp2.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace harlune::p2p {
namespace {

namespace asio = boost::asio;
namespace ip = boost::asio::ip;
using testing::dial;
using testing::guarded_socket;
using testing::HostilePeersTest;
using testing::kPull;
using testing::loopback;
using testing::Mailbox;
using testing::prove_every_handshake;
using testing::pull;
using testing::relay_loop;
using testing::request_of;
using testing::StalledHandshakesTest;

TEST_F(HostilePeersTest, OneKeyCannotHoldEveryConnectionSlot) {
    start_server([](EndpointOptions& o) {
        o.limits.max_connections = 16;
        o.limits.max_handshakes = 4;
        o.limits.reserved_for_privileged = 4;
        o.limits.max_per_peer = 3;
        o.first_stream_timeout_ms = 120'000;
    });
    hoard(make_endpoint(loopback_options("127.0.0.2")), 16);
    auto stranger = pull_from(make_endpoint(loopback_options("127.0.0.3")));
    EXPECT_TRUE(stranger.has_value()) << stranger.error().message;
    auto allowed = pull_from(*allowed_);
    EXPECT_TRUE(allowed.has_value()) << allowed.error().message;
}

TEST_F(HostilePeersTest, AllowlistedPeerKeepsItsRoomWhenStrangersHoldTheRest) {
    start_server([](EndpointOptions& o) {
        o.limits.max_connections = 16;
        o.limits.max_handshakes = 4;
        o.limits.reserved_for_privileged = 4;  // 8 for strangers
        o.limits.max_per_peer = 3;
        o.first_stream_timeout_ms = 120'000;
    });
    for (const char* host : {"127.0.0.2", "127.0.0.3", "127.0.0.4"})
        hoard(make_endpoint(loopback_options(host)), 3);
    auto stranger = pull_from(make_endpoint(loopback_options("127.0.0.5")));
    ASSERT_FALSE(stranger.has_value());
    ASSERT_TRUE(stranger.error().close.has_value()) << stranger.error().message;
    EXPECT_EQ(stranger.error().close->reason, "too many connections");
    auto allowed = pull_from(*allowed_);
    EXPECT_TRUE(allowed.has_value()) << allowed.error().message;
}

TEST_F(HostilePeersTest, ConnectionWithoutAStreamIsClosedAtItsDeadline) {
    start_server([](EndpointOptions& o) { o.first_stream_timeout_ms = 200; });
    auto attacker = make_endpoint(loopback_options("127.0.0.2"));
    introduce(attacker, *server_);
    auto info = run([&]() -> asio::awaitable<CloseInfo> {
        auto conn = co_await attacker.connect(server_->id(), kPull);
        EXPECT_TRUE(conn.has_value());
        if (!conn) co_return CloseInfo{};
        conn->set_keep_alive(50);  // pings alone must not keep it
        co_return co_await conn->closed();
    }());
    EXPECT_EQ(info.by, CloseInfo::By::Peer);
    EXPECT_EQ(info.reason, "no stream opened");
    auto allowed = pull_from(*allowed_);
    EXPECT_TRUE(allowed.has_value()) << allowed.error().message;
}

TEST_F(HostilePeersTest, SpoofedHandshakeFloodLeavesRealHandshakesWorking) {
    // Half-open handshakes last as long as the test: without address validation they would hold every
    // handshake slot until it ends.
    start_server([](EndpointOptions& o) { o.handshake_timeout_ms = 120'000; });
    // Genuine first Initials, captured instead of delivered: each dial of `source` makes one.
    auto source = make_endpoint(loopback_options("127.0.0.2"));
    auto capture = guarded_socket(io_, loopback("127.0.0.2"));
    source.add_heard_address(source.id(), server_->id(), capture.local_endpoint());
    constexpr std::size_t kFlood = 96;  // beyond the 64 handshake slots
    for (std::size_t i = 0; i < kFlood; ++i) {
        asio::co_spawn(io_, source.connect(server_->id(), kPull), asio::detached);
    }
    std::vector<std::vector<std::uint8_t>> initials;
    std::set<std::string> dcids;
    while (initials.size() < kFlood) {
        std::vector<std::uint8_t> packet(2048);
        ip::udp::endpoint from;
        boost::system::error_code ec;
        std::size_t n = capture.receive_from(asio::buffer(packet), from, 0, ec);
        ASSERT_FALSE(ec) << "captured " << initials.size() << " Initials: " << ec.message();
        ngtcp2_version_cid vc{};
        if (ngtcp2_pkt_decode_version_cid(&vc, packet.data(), n, 16) != 0) continue;
        if (!dcids.insert(std::string(reinterpret_cast<const char*>(vc.dcid), vc.dcidlen)).second)
            continue;  // a retransmission
        packet.resize(n);
        initials.push_back(std::move(packet));
    }
    // Replayed from 24 addresses that never answer, 4 each: every one is a complete, valid Initial.
    std::vector<ip::udp::socket> spoofed;
    for (int k = 0; k < 24; ++k) spoofed.emplace_back(io_, loopback("127.0.1." + std::to_string(k + 1)));
    for (std::size_t i = 0; i < initials.size(); ++i) {
        spoofed[i % spoofed.size()].send_to(asio::buffer(initials[i]), server_->local_address());
    }
    EndpointOptions patient = loopback_options();
    patient.handshake_timeout_ms = 30'000;
    auto stranger = pull_from(make_endpoint(patient));
    EXPECT_TRUE(stranger.has_value()) << stranger.error().message;
    auto allowed = pull_from(*allowed_);
    EXPECT_TRUE(allowed.has_value()) << allowed.error().message;
}

// Forwards the client's first datagram to the server and drops the rest of what the client sends, so
// the client finishes its handshake and the server never hears of it; with `outage`, only for that long:
// then the last datagram dropped goes through (as if delayed, not lost) and so does everything after it.
// Everything the server sends reaches the client. Runs on its own strand until stop().
class LossyRelay {
  public:
    LossyRelay(asio::io_context& io, ip::udp::endpoint server,
               std::optional<std::chrono::milliseconds> outage = std::nullopt)
        : strand_(asio::make_strand(io)),
          socket_(std::make_shared<ip::udp::socket>(strand_, loopback("127.0.0.1"))),
          state_(std::make_shared<State>()) {
        state_->server = server;
        asio::co_spawn(strand_, run(socket_, state_), asio::detached);
        if (outage) asio::co_spawn(strand_, end_outage(socket_, state_, *outage), asio::detached);
    }
    ip::udp::endpoint address() const { return socket_->local_endpoint(); }
    void stop() {
        asio::post(strand_, [s = socket_] { s->close(); });
    }

  private:
    struct State {
        ip::udp::endpoint server;
        bool first_sent = false;
        bool open = false;
        std::vector<std::uint8_t> last_dropped;
    };

    static asio::awaitable<void> run(std::shared_ptr<ip::udp::socket> socket, std::shared_ptr<State> st) {
        return relay_loop(socket, st->server, [st](std::span<const std::uint8_t> packet) {
            if (st->first_sent && !st->open) {
                st->last_dropped.assign(packet.begin(), packet.end());
                return false;
            }
            st->first_sent = true;
            return true;
        });
    }

    static asio::awaitable<void> end_outage(std::shared_ptr<ip::udp::socket> socket,
                                            std::shared_ptr<State> st, std::chrono::milliseconds outage) {
        asio::steady_timer timer(co_await asio::this_coro::executor, outage);
        boost::system::error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (ec || !socket->is_open()) co_return;
        st->open = true;
        if (!st->last_dropped.empty()) socket->send_to(asio::buffer(st->last_dropped), st->server, 0, ec);
    }

    asio::strand<asio::io_context::executor_type> strand_;
    std::shared_ptr<ip::udp::socket> socket_;
    std::shared_ptr<State> state_;
};

TEST_F(HostilePeersTest, ServerThatGivesUpAHandshakeTellsTheClient) {
    // Short enough to be over long before the client's 30 s idle timeout would end its wait.
    start_server([](EndpointOptions& o) { o.handshake_timeout_ms = 1'000; });
    LossyRelay relay(io_, server_->local_address());
    EndpointOptions patient = loopback_options();
    patient.handshake_timeout_ms = 30'000;
    auto client = make_endpoint(patient);
    client.add_heard_address(client.id(), server_->id(), relay.address());
    auto outcome = run(pull(client, server_->id(), request_of(0), 100));
    relay.stop();
    ASSERT_FALSE(outcome.has_value());
    // Depending on how far the client got, the close ends its dial or its pull; either way it hears
    // the reason instead of waiting out its idle timeout.
    EXPECT_NE(outcome.error().message.find("handshake timed out"), std::string::npos)
        << outcome.error().message;
}

TEST_F(StalledHandshakesTest, StalledHandshakesFromManyNetworksGiveWayToTheAllowlistedPeer) {
    start_server(prove_every_handshake);
    // Four networks, two stalled handshakes each: every handshake place is taken.
    stall_handshakes({"127.0.40.1", "127.0.41.1", "127.0.42.1", "127.0.43.1"}, 2);
    auto allowed = pull_from(*allowed_);
    EXPECT_TRUE(allowed.has_value()) << allowed.error().message;
}

TEST_F(StalledHandshakesTest, OneNetworkHoldsAtMostItsShareOfHandshakePlaces) {
    start_server([](EndpointOptions& o) {
        prove_every_handshake(o);
        o.limits.max_handshakes_per_prefix = 4;
        o.handshake_grace_ms = 60'000;  // no place is given up or taken over while the test runs
    });
    stall_handshakes({"127.0.50.1", "127.0.50.2", "127.0.50.3", "127.0.50.4", "127.0.50.5", "127.0.50.6",
                      "127.0.50.7", "127.0.50.8"},
                     1);
    auto allowed = pull_from(*allowed_);
    EXPECT_TRUE(allowed.has_value()) << allowed.error().message;
}

// A STREAM frame for the client's first stream (id 0) at `offset`, carrying `length` bytes: written in
// place of a packet's own frames, it leaves everything before `offset` a gap the receiver must hold.
std::vector<std::uint8_t> stream_frame_at(std::uint32_t offset, std::uint8_t length) {
    std::vector<std::uint8_t> frame = {0x0e, 0x00};  // STREAM with offset and length; stream id 0
    frame.push_back(static_cast<std::uint8_t>(0x80 | (offset >> 24)));  // 4-byte varint
    frame.push_back(static_cast<std::uint8_t>(offset >> 16));
    frame.push_back(static_cast<std::uint8_t>(offset >> 8));
    frame.push_back(static_cast<std::uint8_t>(offset));
    frame.push_back(length);  // 1-byte varint (< 64)
    frame.insert(frame.end(), length, 'x');
    return frame;
}

TEST_F(HostilePeersTest, DataBehindAGapBeyondTheSmallStreamWindowClosesTheConnection) {
    start_server([](EndpointOptions&) {});
    // One byte left out, then bytes far behind it: under a window that grows to megabytes the server
    // would keep them all, waiting for a byte that never comes.
    auto armed = std::make_shared<std::atomic<bool>>(false);
    EndpointOptions hostile = loopback_options("127.0.0.2");
    hostile.idle_timeout_ms = 3'000;  // a server that keeps the bytes ends the test here instead
    hostile.rewrite_sent_frames = [armed](std::span<std::uint8_t> frames) {
        if (!armed->exchange(false)) return;
        auto frame = stream_frame_at(100 * 1024, 32);
        std::fill(frames.begin(), frames.end(), std::uint8_t{0});
        std::copy_n(frame.begin(), std::min(frame.size(), frames.size()), frames.begin());
    };
    auto attacker = make_endpoint(hostile);
    introduce(attacker, *server_);
    auto info = run([&]() -> asio::awaitable<CloseInfo> {
        auto conn = co_await attacker.connect(server_->id(), kPull);
        EXPECT_TRUE(conn.has_value());
        if (!conn) co_return CloseInfo{};
        auto stream = co_await conn->open_bi();
        EXPECT_TRUE(stream.has_value());
        if (!stream) co_return CloseInfo{};
        armed->store(true);
        (void)co_await stream->write_all(std::string(200, 'r'));  // its packet carries the frame instead
        co_return co_await conn->closed();
    }());
    EXPECT_EQ(info.by, CloseInfo::By::Peer) << info.reason;
    EXPECT_FALSE(info.application);
    EXPECT_EQ(info.code, static_cast<std::uint64_t>(NGTCP2_FLOW_CONTROL_ERROR)) << info.reason;
    auto allowed = pull_from(*allowed_);
    EXPECT_TRUE(allowed.has_value()) << allowed.error().message;
}

TEST_F(HostilePeersTest, ServerThatGaveUpAHandshakeAnswersTheClientOnceItsPacketsGetThrough) {
    // By the time the server gives up, its retransmissions have spent all it may send to the client's
    // unproven address, so its close cannot go out then: later packets must still get an answer.
    start_server([](EndpointOptions& o) {
        o.handshake_timeout_ms = 8'000;
        o.handshake_grace_ms = 8'000;
    });
    LossyRelay relay(io_, server_->local_address(), std::chrono::milliseconds(8'500));
    EndpointOptions patient = loopback_options();
    patient.handshake_timeout_ms = 30'000;
    patient.idle_timeout_ms = 15'000;  // a client that hears nothing ends here, with its own reason
    auto client = make_endpoint(patient);
    client.add_heard_address(client.id(), server_->id(), relay.address());
    auto outcome = run(pull(client, server_->id(), request_of(0), 100));
    relay.stop();
    ASSERT_FALSE(outcome.has_value());
    ASSERT_TRUE(outcome.error().close.has_value()) << outcome.error().message;
    // Within its closing time the server repeats its close; later, a Stateless Reset says the same.
    EXPECT_EQ(outcome.error().close->by, CloseInfo::By::Peer) << outcome.error().message;
    const std::string& why = outcome.error().close->reason;
    EXPECT_TRUE(why == "handshake timed out" || why == "stateless reset") << outcome.error().message;
}

TEST_F(HostilePeersTest, PeerGetsAsManyStreamsAsTheProtocolServes) {
    constexpr const char* kMany = "harlune/test-many/1";
    start_server([](EndpointOptions&) {});
    Router router(*server_);
    ASSERT_TRUE(router
                    .accept(
                        kMany,
                        [](Connection conn) -> asio::awaitable<Result<void>> {
                            co_await conn.closed();
                            co_return Result<void>{};
                        },
                        3)
                    .has_value());
    struct Case {
        const char* alpn;
        std::size_t streams;
    };
    for (const Case c : {Case{kPull, 1}, Case{kMany, 3}}) {
        auto left = run([&]() -> asio::awaitable<Result<std::uint64_t>> {
            auto conn = co_await allowed_->connect(server_->id(), c.alpn);
            if (!conn) co_return conn.error();
            std::vector<Stream> open;
            for (std::size_t i = 0; i < c.streams; ++i) {
                auto stream = co_await conn->open_bi();  // waits for the credit granted after the handshake
                if (!stream) co_return stream.error();
                (void)co_await stream->write_all(std::string_view("x"));
                open.push_back(*stream);
            }
            std::uint64_t more = conn->streams_left();
            conn->close(0, "done");
            co_return more;
        }());
        ASSERT_TRUE(left.has_value()) << c.alpn << ": " << left.error().message;
        EXPECT_EQ(*left, 0u) << c.alpn;
    }
}

}  // namespace
}  // namespace harlune::p2p
