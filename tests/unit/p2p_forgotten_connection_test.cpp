// A connection that the server closed while the path to its client was dark, and then forgot: the
// client's next packet gets a stateless reset, which ends its wait at once instead of at its idle
// timeout. The server must forget soon whatever ack delay the client declared, and junk from another
// address must not spend the resets that the client needs.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "p2p_hostile_peers.hpp"

namespace harlune::p2p {
namespace {

namespace asio = boost::asio;
namespace ip = boost::asio::ip;
using namespace std::chrono_literals;
using testing::DarkeningRelay;
using testing::HostilePeersTest;
using testing::kPull;
using testing::loopback;

// From `host`, 3,000 packets a second of 60 bytes each for connection ids nobody issued (short header,
// 16-byte id), until the flood goes out of scope.
class JunkFlood {
  public:
    JunkFlood(asio::io_context& io, const std::string& host, ip::udp::endpoint to)
        : socket_(std::make_shared<ip::udp::socket>(io, loopback(host))),
          stop_(std::make_shared<std::atomic<bool>>(false)) {
        asio::co_spawn(io, run(socket_, to, stop_), asio::detached);
    }
    ~JunkFlood() { stop_->store(true); }
    JunkFlood(const JunkFlood&) = delete;
    JunkFlood& operator=(const JunkFlood&) = delete;

  private:
    static asio::awaitable<void> run(std::shared_ptr<ip::udp::socket> socket, ip::udp::endpoint to,
                                     std::shared_ptr<std::atomic<bool>> stop) {
        std::mt19937 rng(7);
        std::array<std::uint8_t, 60> packet{};
        asio::steady_timer timer(co_await asio::this_coro::executor);
        while (!stop->load()) {
            for (int i = 0; i < 30; ++i) {
                for (auto& b : packet) b = static_cast<std::uint8_t>(rng());
                packet[0] = static_cast<std::uint8_t>(0x40 | (packet[0] & 0x3f));
                boost::system::error_code ec;
                socket->send_to(asio::buffer(packet), to, 0, ec);
            }
            timer.expires_after(10ms);
            boost::system::error_code ec;
            co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
    }

    std::shared_ptr<ip::udp::socket> socket_;
    std::shared_ptr<std::atomic<bool>> stop_;
};

class P2pForgottenConnectionTest : public HostilePeersTest {
  protected:
    struct Stage {
        std::uint32_t declared_max_ack_delay_ms = 0;  // 0: the transport's 25 ms
        bool dark_to_server = false;                  // the path to the client is always dark
        std::chrono::milliseconds dark_for{};
        bool junk = false;  // a JunkFlood from 127.0.0.9 all along
    };

    // The client connects through a DarkeningRelay; once the server has the connection too, the path
    // goes dark for `dark_for`. The client opens no stream, so the server closes the connection after
    // 0.8 s, in the dark. Says how the client's connection ended (its idle timeout is 10 s).
    CloseInfo client_close(const Stage& stage) {
        start_server([](EndpointOptions& o) { o.first_stream_timeout_ms = 800; });
        std::optional<JunkFlood> junk;
        if (stage.junk) junk.emplace(io_, "127.0.0.9", server_->local_address());
        DarkeningRelay relay(io_, server_->local_address());
        EndpointOptions options = loopback_options();
        options.idle_timeout_ms = 10'000;
        options.declared_max_ack_delay_ms = stage.declared_max_ack_delay_ms;
        auto client = make_endpoint(options);
        client.add_heard_address(client.id(), server_->id(), relay.address());
        auto conn = run(client.connect(server_->id(), kPull));
        EXPECT_TRUE(conn.has_value()) << conn.error().message;
        if (!conn) return CloseInfo{};
        EXPECT_EQ(pulls.peers.pop(), client.id());  // the server's side of the handshake is done too
        relay.darken(true, stage.dark_to_server);
        conn->set_keep_alive(200);
        std::this_thread::sleep_for(stage.dark_for);
        relay.darken(false, false);
        auto info = run(conn->closed());
        relay.stop();
        return info;
    }
};

TEST_F(P2pForgottenConnectionTest,
       ServerForgetsAClosedConnectionWithinThreeSecondsWhateverAckDelayItsPeerDeclared) {
    // Lingering for three probe timeouts that each include 16,383 ms would outlast the client's idle
    // timeout; bounded, the server has forgotten the connection when the path clears after 4 s.
    CloseInfo info = client_close({16'383, false, 4'000ms, false});
    EXPECT_EQ(info.by, CloseInfo::By::Peer) << info.reason;
    EXPECT_EQ(info.reason, "stateless reset");
}

TEST_F(P2pForgottenConnectionTest, JunkFromOneAddressLeavesTheStatelessResetAClientNeeds) {
    CloseInfo info = client_close({0, true, 4'000ms, true});
    EXPECT_EQ(info.by, CloseInfo::By::Peer) << info.reason;
    EXPECT_EQ(info.reason, "stateless reset");
}

}  // namespace
}  // namespace harlune::p2p
