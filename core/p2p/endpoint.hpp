#pragma once
// The peer-to-peer endpoint: one UDP socket speaking QUIC (TLS 1.3 with raw Ed25519 public keys), used
// both to dial peers by endpoint id and to accept their connections.
//
// Thread safety: Endpoint, Connection and Stream are cheap copyable handles; every operation may be
// called from any thread and any coroutine (one mutex per endpoint guards the protocol state and is never
// held across a suspension). Awaiting operations resume on the caller's own executor.
//
// Lifetimes: the endpoint closes when Endpoint::close runs or its last Endpoint handle goes away (a
// spawned Router holds one). A connection is closed with code 0 and an empty reason when its last
// Connection and Stream handle goes away; a stream whose last handle goes away unfinished is reset
// (code 0), so a peer never mistakes a dropped reply for a complete one. Closing a connection drops data
// not yet delivered: a writer that needs its data to arrive finishes its stream and then waits for the
// peer's close (Connection::closed) instead of closing first.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/p2p/address_book.hpp"
#include "core/p2p/conn_limits.hpp"
#include "core/p2p/endpoint_id.hpp"
#include "core/p2p/result.hpp"

namespace harlune::p2p {

namespace detail {
class EndpointCore;
class ConnOwner;
class StreamOwner;
}  // namespace detail

class Connection;
class Stream;
class Router;

struct EndpointOptions {
    // Address to bind; the default is every IPv4 interface and a port chosen by the system.
    boost::asio::ip::udp::endpoint bind{boost::asio::ip::address_v4::any(), 0};
    // Addresses to try for given ids, besides those learnt at run time. Always tried.
    std::vector<AddressHint> hints;
    // Per-host directory: the endpoint publishes its bound address in a file named by its id text and
    // looks peers up there. Empty: no directory.
    std::filesystem::path directory;
    // A handshake not complete after this long is given up, and the peer is told so.
    std::uint32_t handshake_timeout_ms = 10'000;
    // An incoming handshake is given up sooner, once it has run this long or three probe timeouts (a few
    // round trips), whichever is longer: a peer that stalls it holds a handshake place no longer. From
    // half that age on it has stalled, and a proven new handshake that finds no free place takes the
    // place of the oldest stalled one instead of being dropped.
    std::uint32_t handshake_grace_ms = 2'000;
    // A connection with no packet in either direction for this long ends.
    std::uint32_t idle_timeout_ms = 30'000;
    // An accepted connection on which the peer opened no stream this long after the handshake is closed
    // (keep-alive pings alone do not hold a connection slot).
    std::uint32_t first_stream_timeout_ms = 10'000;
    // Connection admission, and the privileged ids that keep room when others hold the rest.
    ConnLimitSettings limits;
    // Testing and fuzzing only: when set, called (under the endpoint lock) with the plaintext frames of
    // every packet a dialled connection sends once its handshake is complete, just before encryption; it
    // may overwrite them in place (the length is fixed; 0x00 is PADDING). Lets a test play a peer that
    // breaks the transport's rules with frames no honest sender writes.
    std::function<void(std::span<std::uint8_t>)> rewrite_sent_frames;
    // Testing only: the max_ack_delay this endpoint declares to its peers, in ms (0: the transport's
    // 25 ms). Lets a test play a peer that declares the largest the transport allows, 16,383 ms.
    std::uint32_t declared_max_ack_delay_ms = 0;
};

// Bidirectional stream. Reads and writes may run concurrently (one reader and one writer at a time).
class Stream {
  public:
    std::int64_t id() const;

    // Queues all of `data` for sending; waits only while the connection's send buffer is full, or holds
    // `held_max` bytes not yet acknowledged (a long reply then keeps at most that much memory however
    // slowly its peer reads). Data are copied; small writes are coalesced into full packets.
    boost::asio::awaitable<Result<void>> write_all(std::span<const std::uint8_t> data,
                                                   std::size_t held_max = SIZE_MAX);
    boost::asio::awaitable<Result<void>> write_all(std::string_view data, std::size_t held_max = SIZE_MAX);

    // Ends the sending side after the queued data (FIN). Later writes fail with StreamFinished.
    Result<void> finish();

    // Reads until the peer finishes its sending side. More than `limit` bytes: ReadLimitExceeded, and
    // the peer is asked to stop sending. The bytes are returned in a std::string.
    boost::asio::awaitable<Result<std::string>> read_to_end(std::size_t limit);

    // Reads what is available, at most `max_bytes` (> 0), waiting for at least one byte. An empty
    // result means the peer finished its sending side and everything was read.
    boost::asio::awaitable<Result<std::string>> read_some(std::size_t max_bytes);

    // Lets the peer send up to min(`bytes`, 8 MiB) ahead of what read_some took, as read_to_end does, for a
    // reader that takes a long reply piece by piece; the bytes wait in the stream until read. The reader's
    // choice, for a peer it dialled. Once per stream; a smaller window than the default changes nothing.
    void widen_receive_window(std::size_t bytes);

    // Abandons both directions: resets the sending side and asks the peer to stop sending, with `code`.
    void reset(std::uint64_t code);

  private:
    friend class Connection;
    friend class detail::EndpointCore;
    explicit Stream(std::shared_ptr<detail::StreamOwner> owner) : owner_(std::move(owner)) {}
    std::shared_ptr<detail::StreamOwner> owner_;
};

class Connection {
  public:
    // The peer's id: the one dialled, or for an accepted connection the key the dialler proved.
    const EndpointId& remote_id() const;
    const std::string& alpn() const;
    boost::asio::ip::udp::endpoint remote_address() const;

    boost::asio::awaitable<Result<Stream>> open_bi();    // waits while the peer's stream limit is reached
    std::uint64_t streams_left() const;                  // streams open_bi could open now without waiting
    boost::asio::awaitable<Result<Stream>> accept_bi();  // the next stream the peer opened

    // Closes with an application code and reason (reason cut to 1024 bytes). Idempotent; only the first
    // close counts. Pending operations fail with ConnectionClosed.
    void close(std::uint64_t code, std::string_view reason);

    // Waits until the connection is closed, by either side or by the transport, and says how.
    boost::asio::awaitable<CloseInfo> closed();

    // Sends a PING when nothing was sent for `interval_ms` (0: off, the default), which keeps an idle
    // connection from timing out. For long-lived connections such as gossip links.
    void set_keep_alive(std::uint32_t interval_ms);

  private:
    friend class Endpoint;
    friend class Router;
    friend class detail::EndpointCore;
    explicit Connection(std::shared_ptr<detail::ConnOwner> owner) : owner_(std::move(owner)) {}
    std::shared_ptr<detail::ConnOwner> owner_;
};

class Endpoint {
  public:
    // Binds the UDP socket, publishes the address in the per-host directory and starts receiving on
    // `executor` (may be a multi-threaded io_context). Errors: Io (bind, directory), InvalidArgument.
    static Result<Endpoint> bind(boost::asio::any_io_executor executor, const SecretKey& key,
                                 EndpointOptions options);

    const EndpointId& id() const;
    boost::asio::ip::udp::endpoint local_address() const;  // with the port actually bound

    // Remembers that `source` (another node, unauthenticated in what it says) gave `address` for `id`.
    // Such addresses only fill dial places that better sources leave free (see AddressBook); bounded
    // per source and in all.
    void add_heard_address(const EndpointId& source, const EndpointId& id,
                           const boost::asio::ip::udp::endpoint& address);

    // Dials `id` with one ALPN (1 to 31 bytes). Addresses (AddressBook::candidates): the configured hints,
    // the per-host directory and the addresses `id` completed handshakes from, all of them, then heard
    // ones up to 4 addresses in all. They are tried at once and the first that completes the handshake
    // with the key of `id` wins. Errors: NoAddress, ConnectFailed, LimitReached, EndpointClosed.
    boost::asio::awaitable<Result<Connection>> connect(EndpointId id, std::string alpn);

    // Closes every connection (code 0), stops receiving and removes the directory file. Idempotent.
    void close();

  private:
    friend class Router;
    explicit Endpoint(std::shared_ptr<detail::EndpointCore> core);
    std::shared_ptr<detail::EndpointCore> core_;
};

}  // namespace harlune::p2p
