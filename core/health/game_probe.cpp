/*
 * Decides whether the game is up, from a fresh heartbeat file or else by timing a TCP connect.
 * probe_tcp runs the attempt on its own strand, where probe_on_strand spawns connect_any and waits
 * on a timer. connect_any cancels that timer when it ends, so either completion or the deadline
 * wakes the waiter. The shared Attempt lets the connecting side outlive an abandoned wait, and
 * every failure becomes the down status with source "none".
 */
#include "core/health/game_probe.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <optional>

#include "core/health/game_beat_read.hpp"

namespace harlune {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Completions arrive as (error, values) tuples instead of exceptions, so each failure is checked
// in place.
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

GameStatus game_down() {
    GameStatus g;
    g.source = "none";
    return g;
}

// Host and port of "host:port" split at the last ":"; "[...]" around the host removed.
std::optional<std::pair<std::string, std::string>> split_host_port(std::string_view addr) {
    // Splitting at the last colon keeps an IPv6 host's inner colons: "[::1]:25565" gives host
    // "::1" and port "25565".
    std::size_t colon = addr.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view host = addr.substr(0, colon);
    std::string_view port = addr.substr(colon + 1);
    // At most five digits keeps value far from unsigned overflow before the 65535 check; "0123" is
    // accepted and passed on as "123".
    if (port.empty() || port.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return std::nullopt;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty()) return std::nullopt;
    return std::make_pair(std::string(host), std::to_string(value));
}

// Shared by the waiting side and the connecting side; both run on one strand, so no field needs a lock.
// The connecting side may outlive the wait (a slow name lookup cannot be interrupted).
struct Attempt {
    explicit Attempt(const asio::any_io_executor& s) : resolver(s), socket(s), done_signal(s) {}
    tcp::resolver resolver;
    tcp::socket socket;
    asio::steady_timer done_signal;  // cancelled when the connecting side finishes
    bool finished = false;
    bool abandoned = false;
    bool connected = false;
};

asio::awaitable<void> connect_any(std::shared_ptr<Attempt> a, std::string host, std::string port) {
    auto [rerr, endpoints] =
        co_await a->resolver.async_resolve(host, port, tcp::resolver::numeric_service, kAsTuple);
    if (!rerr && !a->abandoned) {
        for (const auto& entry : endpoints) {
            if (a->abandoned) break;
            boost::system::error_code ec;
            // Closing and reopening for each endpoint lets a v4 endpoint be tried after a v6 one
            // on the same socket.
            a->socket.close(ec);
            a->socket.open(entry.endpoint().protocol(), ec);
            if (ec) continue;
            auto [cerr] = co_await a->socket.async_connect(entry.endpoint(), kAsTuple);
            if (!cerr && !a->abandoned) {
                a->connected = true;
                break;
            }
        }
    }
    // Closed on every path: the probe only needs to know that the port accepts.
    boost::system::error_code ignored;
    a->socket.close(ignored);
    a->finished = true;
    // finished is set before the cancel, so the woken waiter can tell completion apart from the
    // deadline.
    a->done_signal.cancel();
}

asio::awaitable<GameStatus> probe_on_strand(std::string addr, std::chrono::milliseconds limit) {
    const auto start = Clock::now();
    auto hp = split_host_port(addr);
    if (!hp) co_return game_down();
    auto strand = co_await asio::this_coro::executor;
    auto a = std::make_shared<Attempt>(strand);
    asio::co_spawn(strand, connect_any(a, std::move(hp->first), std::move(hp->second)), asio::detached);
    a->done_signal.expires_at(start + limit);
    // Checked before waiting because a cancel issued while no wait is pending does not wake a
    // later wait, which would then run out the whole limit.
    if (!a->finished) co_await a->done_signal.async_wait(kAsTuple);
    if (!a->finished) {
        // Out of time: stop what can be stopped; the lookup thread finishes on its own.
        a->abandoned = true;
        a->resolver.cancel();
        boost::system::error_code ignored;
        a->socket.close(ignored);
        co_return game_down();
    }
    if (!a->connected) co_return game_down();
    GameStatus g;
    g.up = true;
    // Measured from start, so the figure includes the name lookup as well as the connect.
    g.latency_ms = static_cast<u128>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    g.source = "tcp";
    co_return g;
}

}  // namespace

asio::awaitable<GameStatus> probe_tcp(std::string addr, std::chrono::milliseconds limit) {
    try {
        auto ex = co_await asio::this_coro::executor;
        // A new strand per probe keeps this wait and its connect_any together, sharing fields with
        // no other probe.
        auto strand = asio::make_strand(ex);
        co_return co_await asio::co_spawn(asio::strand<asio::any_io_executor>(strand),
                                          probe_on_strand(std::move(addr), limit), asio::use_awaitable);
    } catch (...) {
        co_return game_down();
    }
}

asio::awaitable<GameStatus> probe_game(std::filesystem::path outbox_path, std::string minecraft_addr) {
    // A fresh heartbeat wins and no connect is tried; a missing, stale or unreadable one falls
    // through to TCP with the default limit.
    if (auto beat = read_game_beat(heartbeat_path(outbox_path))) co_return std::move(*beat);
    co_return co_await probe_tcp(std::move(minecraft_addr));
}

}  // namespace harlune
