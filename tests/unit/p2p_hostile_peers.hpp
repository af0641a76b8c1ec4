#pragma once
// The stage of the hostile-peer tests: one serving endpoint whose only privileged id is an allowlisted
// puller's, strangers that hoard connections, and relays that sit between a client and the server to
// lose what a real network or an attacker would.
//
// Linux routes all of 127.0.0.0/8 to the loopback interface, so attackers get addresses of their own.
#include <gtest/gtest.h>
#include <ngtcp2/ngtcp2.h>
#include <sys/socket.h>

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
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "p2p_fixture.hpp"
#include "p2p_pull.hpp"

namespace harlune::p2p::testing {

namespace asio = boost::asio;
namespace ip = boost::asio::ip;

inline ip::udp::endpoint loopback(const std::string& host) {
    return {ip::make_address_v4(host), 0};
}

// A blocking UDP socket whose reads give up (and fail the test) after 60 s instead of stalling.
inline ip::udp::socket guarded_socket(asio::io_context& io, const ip::udp::endpoint& at) {
    ip::udp::socket socket(io, at);
    timeval guard{60, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    return socket;
}

class HostilePeersTest : public LoopbackFixture {
  protected:
    // A pull server whose only privileged id is `allowed`'s; `tune` adjusts its options first.
    template <class Tune>
    void start_server(Tune tune) {
        pulls.reply_size = 10;
        EndpointOptions options = loopback_options();
        options.limits.privileged = {allowed_key.public_id()};
        tune(options);
        server_ = make_endpoint(options);
        Router router(*server_);
        ASSERT_TRUE(router.accept(kPull, pulls.handler()).has_value());
        router.spawn();
        allowed_ = make_endpoint(loopback_options(), allowed_key);
        introduce(*allowed_, *server_);
    }

    // Dials the server `count` times from `attacker` and holds what it gets, pinging so that the idle
    // timeout never ends them; no stream is ever opened.
    void hoard(Endpoint attacker, int count) {
        introduce(attacker, *server_);
        for (int i = 0; i < count; ++i) {
            auto conn = run(attacker.connect(server_->id(), kPull));
            if (!conn) continue;
            conn->set_keep_alive(500);
            hoarded.push_back(*conn);
        }
    }

    Result<std::string> pull_from(Endpoint client) {
        introduce(client, *server_);
        return run(pull(client, server_->id(), request_of(0), 100));
    }

    SecretKey allowed_key = SecretKey::generate();
    PullServer pulls;
    std::optional<Endpoint> server_;
    std::optional<Endpoint> allowed_;
    std::vector<Connection> hoarded;
};

// What every relay here runs until its socket closes: what the server sends goes to the latest client
// when `from_server` says so, and what a client sends goes on to the server when `from_client` says so.
template <class FromClient, class FromServer>
asio::awaitable<void> relay_loop(std::shared_ptr<ip::udp::socket> socket, ip::udp::endpoint server,
                                 FromClient from_client, FromServer from_server) {
    std::vector<std::uint8_t> packet(65536);
    std::optional<ip::udp::endpoint> client;
    for (;;) {
        ip::udp::endpoint from;
        boost::system::error_code ec;
        std::size_t n = co_await socket->async_receive_from(asio::buffer(packet), from,
                                                            asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        std::span<const std::uint8_t> bytes(packet.data(), n);
        if (from == server) {
            if (client && from_server(bytes)) socket->send_to(asio::buffer(bytes), *client, 0, ec);
            continue;
        }
        client = from;
        if (from_client(bytes)) socket->send_to(asio::buffer(bytes), server, 0, ec);
    }
}

template <class FromClient>
asio::awaitable<void> relay_loop(std::shared_ptr<ip::udp::socket> socket, ip::udp::endpoint server,
                                 FromClient from_client) {
    return relay_loop(socket, server, std::move(from_client),
                      [](std::span<const std::uint8_t>) { return true; });
}

// Relays between one client and the server at 127.0.0.1, losing everything that goes towards the client
// while `to_client` is dark and everything towards the server while `to_server` is. Runs on its own
// strand until stop().
class DarkeningRelay {
  public:
    DarkeningRelay(asio::io_context& io, ip::udp::endpoint server)
        : strand_(asio::make_strand(io)),
          socket_(std::make_shared<ip::udp::socket>(strand_, loopback("127.0.0.1"))),
          dark_(std::make_shared<Dark>()) {
        asio::co_spawn(
            strand_,
            relay_loop(
                socket_, server, [d = dark_](std::span<const std::uint8_t>) { return !d->to_server.load(); },
                [d = dark_](std::span<const std::uint8_t>) { return !d->to_client.load(); }),
            asio::detached);
    }
    ip::udp::endpoint address() const { return socket_->local_endpoint(); }
    void darken(bool to_client, bool to_server) {
        dark_->to_client = to_client;
        dark_->to_server = to_server;
    }
    void stop() {
        asio::post(strand_, [s = socket_] { s->close(); });
    }

  private:
    struct Dark {
        std::atomic<bool> to_client{false};
        std::atomic<bool> to_server{false};
    };
    asio::strand<asio::io_context::executor_type> strand_;
    std::shared_ptr<ip::udp::socket> socket_;
    std::shared_ptr<Dark> dark_;
};

// Sits at `host` between one client endpoint and the server. Of each connection (told apart by the
// client's source id) it forwards the first two datagrams, the first Initial and the Initial that
// answers the server's Retry, and drops the rest: the handshake then holds a place with a proven
// address and never completes. Everything the server sends reaches the client. `stalled` gets one
// value per handshake left hanging this way.
class StallingRelay {
  public:
    StallingRelay(asio::io_context& io, const std::string& host, ip::udp::endpoint server,
                  std::shared_ptr<Mailbox<int>> stalled)
        : strand_(asio::make_strand(io)),
          socket_(std::make_shared<ip::udp::socket>(strand_, loopback(host))) {
        asio::co_spawn(strand_, run(socket_, server, std::move(stalled)), asio::detached);
    }
    ip::udp::endpoint address() const { return socket_->local_endpoint(); }
    void stop() {
        asio::post(strand_, [s = socket_] { s->close(); });
    }

  private:
    static asio::awaitable<void> run(std::shared_ptr<ip::udp::socket> socket, ip::udp::endpoint server,
                                     std::shared_ptr<Mailbox<int>> stalled) {
        std::map<std::string, int> forwarded;  // per client source id
        return relay_loop(socket, server, [stalled, forwarded](std::span<const std::uint8_t> packet) mutable {
            ngtcp2_version_cid vc{};
            if ((packet[0] & 0x80) == 0) return false;
            if (ngtcp2_pkt_decode_version_cid(&vc, packet.data(), packet.size(), 16) != 0) return false;
            int& count = forwarded[std::string(reinterpret_cast<const char*>(vc.scid), vc.scidlen)];
            if (count >= 2) return false;
            if (++count == 2) stalled->push(1);
            return true;
        });
    }

    asio::strand<asio::io_context::executor_type> strand_;
    std::shared_ptr<ip::udp::socket> socket_;
};

// One dial whose outcome nobody waits for. The coroutine holds its own copy of the endpoint: a member
// coroutine of a local Endpoint would read that local after it is gone.
inline asio::awaitable<void> dial(Endpoint from, EndpointId to) {
    (void)co_await from.connect(to, kPull);
}

// Every incoming handshake must answer a Retry, and a stalled one would otherwise hold its place for a
// minute.
inline void prove_every_handshake(EndpointOptions& o) {
    o.limits.max_handshakes = 8;
    o.limits.max_handshakes_per_address = 2;
    o.limits.retry_after_handshakes = 0;
    o.handshake_timeout_ms = 60'000;
}

class StalledHandshakesTest : public HostilePeersTest {
  protected:
    // From each host, its own client behind a StallingRelay dials the server `per_host` times; returns
    // once every one of those handshakes hangs.
    void stall_handshakes(const std::vector<std::string>& hosts, int per_host) {
        for (const auto& host : hosts) {
            relays_.push_back(std::make_unique<StallingRelay>(io_, host, server_->local_address(), stalled_));
            EndpointOptions patient = loopback_options();
            patient.handshake_timeout_ms = 60'000;
            auto attacker = make_endpoint(patient);
            attacker.add_heard_address(attacker.id(), server_->id(), relays_.back()->address());
            for (int i = 0; i < per_host; ++i)
                asio::co_spawn(io_, dial(attacker, server_->id()), asio::detached);
        }
        for (std::size_t i = 0; i < hosts.size() * static_cast<std::size_t>(per_host); ++i) stalled_->pop();
    }

    // From each host, its own client behind a StallingRelay dials the server every `every` until the test
    // ends, each dial giving up after 3 s: whenever the server gives up or drops one of its handshakes,
    // the host tries again within `every`, with an address proven by the Retry it answers.
    void keep_stalling(const std::vector<std::string>& hosts, std::chrono::milliseconds every) {
        for (const auto& host : hosts) {
            relays_.push_back(std::make_unique<StallingRelay>(io_, host, server_->local_address(), stalled_));
            EndpointOptions impatient = loopback_options();
            impatient.handshake_timeout_ms = 3'000;
            auto attacker = make_endpoint(impatient);
            attacker.add_heard_address(attacker.id(), server_->id(), relays_.back()->address());
            asio::co_spawn(io_, keep_dialling(attacker, server_->id(), every, stop_), asio::detached);
        }
    }

    void TearDown() override {
        stop_->store(true);
        for (auto& relay : relays_) relay->stop();
        HostilePeersTest::TearDown();
    }

    std::shared_ptr<Mailbox<int>> stalled_ = std::make_shared<Mailbox<int>>();
    std::vector<std::unique_ptr<StallingRelay>> relays_;

  private:
    static asio::awaitable<void> keep_dialling(Endpoint from, EndpointId to, std::chrono::milliseconds every,
                                               std::shared_ptr<std::atomic<bool>> stop) {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        while (!stop->load()) {
            asio::co_spawn(co_await asio::this_coro::executor, dial(from, to), asio::detached);
            timer.expires_after(every);
            boost::system::error_code ec;
            co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
    }

    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace harlune::p2p::testing
