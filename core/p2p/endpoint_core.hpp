#pragma once
// The endpoint's shared state: the UDP socket, every QUIC connection and stream, and the lock that
// guards them. The public handles (Endpoint, Connection, Stream, Router) are thin shells over this.
//
// Locking: `mu` guards every member marked (mu) and every ConnState and StreamState. ngtcp2 and GnuTLS
// are only called with `mu` held. Completion handlers are never run under `mu`: wake-ups are collected
// in `wakeups` and posted to their own executors when the Guard releases the lock.

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/p2p/address_book.hpp"
#include "core/p2p/endpoint.hpp"
#include "core/p2p/host_directory.hpp"
#include "core/p2p/recv_buffer.hpp"
#include "core/p2p/reset_budget.hpp"
#include "core/p2p/router.hpp"
#include "core/p2p/send_buffer.hpp"
#include "core/p2p/tls_identity.hpp"
#include "core/p2p/wait_slot.hpp"

namespace harlune::p2p::detail {

class EndpointCore;

// Sizes and limits. Memory per connection is bounded by the receive windows (unread data and data
// behind a gap alike) plus kConnSendBuffer (unacknowledged data) plus ngtcp2's own bookkeeping.
inline constexpr std::size_t kCidLength = 16;
// Receive windows fit the protocols a node serves: requests of a few bytes and gossip frames of at most
// 4,180 bytes, so a stream may hold nearly four of the largest frames and a connection four such
// streams; the windows never grow by themselves. 256 connections of strangers thus hold at most 16 MiB.
// Only a reader to the end (a journal pull reply, up to 64 MiB) widens its own stream, and its
// connection, to what it asked for, at most kReadToEndWindow: that is the reader's choice, made for a
// peer it dialled.
inline constexpr std::uint64_t kStreamWindowStart = 16 * 1024;
inline constexpr std::uint64_t kStreamWindowMax = kStreamWindowStart;
inline constexpr std::uint64_t kConnWindowStart = 4 * kStreamWindowMax;
inline constexpr std::uint64_t kConnWindowMax = kConnWindowStart;
inline constexpr std::uint64_t kReadToEndWindow = 8 * 1024 * 1024;
// Streams a peer may have open at once on an accepted connection, before its protocol is known; the
// protocol's own limit is granted once the handshake has chosen it. Dialled connections take none.
inline constexpr std::uint64_t kFirstStreamsBidi = 1;
inline constexpr std::size_t kConnSendBuffer = 8 * 1024 * 1024;
// read_to_end reserves this much (or its limit, if smaller) up front: address space only, pages are
// touched as bytes arrive, and the result needs no growing copies.
inline constexpr std::size_t kWholeReserve = 64 * 1024 * 1024;
inline constexpr std::size_t kAcceptQueue = 64;  // handshaken connections not yet taken by the router
inline constexpr std::size_t kMaxAlpnSize = 31;  // GnuTLS refuses longer ALPN names
inline constexpr std::size_t kMaxAlpns = 8;      // GnuTLS refuses more ALPNs per session
inline constexpr std::size_t kMaxDialAddresses = 4;
inline constexpr std::size_t kMaxCloseResends = 8;
// The probe timeout behind the endpoint's own timers (a closed connection's lingering, an incoming
// handshake's deadline) counts at most this much: it includes the max_ack_delay the peer declares, up to
// 16,383 ms, which would otherwise let any peer stretch three of them to 49 s.
inline constexpr ngtcp2_duration kMaxPto = NGTCP2_SECONDS;
inline constexpr std::size_t kMaxPayload = 1452;  // UDP payload we send (IPv6 over Ethernet without PMTUD)
inline constexpr std::size_t kPacketSlot = 1500;  // room per packet in the send batch
inline constexpr std::size_t kSendBatch = 64;     // packets per flush

// Closing and Draining connections linger: at most max_connections of them besides the live ones, each
// for three probe timeouts of at most kMaxPto.
enum class Phase : std::uint8_t {
    Handshaking,
    Open,
    Closing,   // we sent CONNECTION_CLOSE; repeat it to late packets until gone_at
    Draining,  // the peer closed; stay silent until gone_at
    Gone,      // forgotten by the endpoint; handles may still read buffered data
};

struct StreamState {
    explicit StreamState(std::int64_t stream_id) : id(stream_id) {}

    std::int64_t id;

    // Receiving side. The peer can never have more outstanding than the credit we returned, so rbuf
    // is bounded by the stream window. While read_to_end runs, bytes go straight into `whole`, which
    // becomes its result (bounded by its limit).
    RecvBuffer rbuf;
    std::string whole;
    std::uint64_t credited = 0;  // bytes whose flow-control credit went back to the peer
    std::uint64_t received = 0;  // bytes the transport delivered (kept or discarded)
    bool fin_received = false;
    bool end_delivered = false;
    std::optional<std::uint64_t> reset_code;  // the peer reset its sending side
    bool read_shut = false;                   // we stopped reading; later bytes are discarded
    bool draining = false;                    // read_to_end runs: credit returned on arrival
    std::size_t read_limit = 0;
    bool limit_exceeded = false;
    WaitSlot readable;

    // Sending side.
    SendBuffer sbuf;
    bool fin_requested = false;
    bool fin_sent = false;
    bool write_shut = false;                 // peer stopped us, we reset, or the stream is gone
    std::optional<std::uint64_t> stop_code;  // the peer's STOP_SENDING / close code, when known
    bool queued = false;                     // listed in ConnState::sendq
    bool closed = false;                     // the transport forgot the stream

    std::size_t unread() const { return rbuf.size() + whole.size(); }
    bool has_pending_send() const {
        return !write_shut && (sbuf.unsent() > 0 || (fin_requested && !fin_sent));
    }
};

// One dial with several candidate addresses; the candidates wake the dialler through `slot`.
struct Dial {
    WaitSlot slot;
};

struct ConnState : std::enable_shared_from_this<ConnState> {
    ConnState(EndpointCore& core, bool server);
    ~ConnState();
    ConnState(const ConnState&) = delete;
    ConnState& operator=(const ConnState&) = delete;

    EndpointCore& core;
    const bool server;
    ngtcp2_conn* conn = nullptr;
    gnutls_session_t tls = nullptr;
    ngtcp2_crypto_conn_ref ref{};
    Phase phase = Phase::Handshaking;

    std::optional<EndpointId> expected_id;  // dialler: the id dialled
    std::optional<EndpointId> remote_id;    // set once the peer proved its key
    std::string alpn;                       // dialler: offered; acceptor: chosen
    std::string failure;                    // why the handshake failed, in words
    bool handshake_done = false;            // set by the callback, handled after the packet
    bool established = false;        // the handshake completed once (the connection may be closed since)
    ngtcp2_sockaddr_union remote{};  // the path the connection started on
    ngtcp2_socklen remote_len = 0;

    std::vector<std::string> cids;  // our connection ids registered in EndpointCore::cids
    std::map<std::int64_t, std::shared_ptr<StreamState>> streams;
    std::deque<std::shared_ptr<StreamState>> incoming;  // opened by the peer, not yet accepted
    std::vector<std::shared_ptr<StreamState>> sendq;    // streams with something to send
    std::size_t send_held = 0;                          // sum of sbuf.held() over streams

    WaitSlot events;      // handshake done, closed, incoming stream, more streams allowed
    WaitSlot send_space;  // send_held went down
    std::weak_ptr<Dial> dial;
    ConnLease lease;                             // its places in EndpointCore::limits_ while open
    ngtcp2_tstamp started_at = 0;                // acceptor: when the first Initial was admitted
    bool peer_opened_stream = false;             // the peer opened at least one stream
    ngtcp2_tstamp stream_deadline = UINT64_MAX;  // acceptor: close unless the peer opened a stream by then

    std::optional<CloseInfo> close_info;
    // Closing: the saved CONNECTION_CLOSE, repeated (at most kMaxCloseResends times) to late packets. An
    // acceptor whose handshake ends before the peer's address is proven may send three bytes per byte
    // received: if that allowance was spent when it closed, the close is written once later packets
    // raise it again (`unsent_close`), and every repeat is paid from `close_allowance`.
    std::vector<std::uint8_t> close_packet;
    std::size_t close_resends = 0;
    struct UnsentClose {
        ngtcp2_connection_close_error_code_type type;
        std::uint64_t code;
        std::string reason;
    };
    std::optional<UnsentClose> unsent_close;
    bool address_proven = false;  // acceptor: a Retry token or the completed handshake proved it
    std::uint64_t close_allowance = 0;
    ngtcp2_tstamp gone_at = UINT64_MAX;
    bool stateless_reset = false;

    boost::asio::steady_timer timer;
    bool timer_armed = false;
    ngtcp2_tstamp timer_at = 0;
    bool flush_posted = false;
    bool touched = false;  // needs a flush after the current receive batch

    bool open_or_handshaking() const { return phase == Phase::Handshaking || phase == Phase::Open; }
};

class EndpointCore : public std::enable_shared_from_this<EndpointCore> {
  public:
    struct Guard;

    static Result<std::shared_ptr<EndpointCore>> create(boost::asio::any_io_executor executor,
                                                        const SecretKey& key, EndpointOptions options);
    ~EndpointCore();

    const EndpointId& id() const { return key_.public_id(); }
    const boost::asio::ip::udp::endpoint& local_endpoint() const { return local_endpoint_; }
    const boost::asio::any_io_executor& executor() const { return executor_; }

    // Starts the receive loop; called once after create.
    void start();

    // --- everything below: caller holds `mu` (through a Guard) unless noted ---
    void notify(WaitSlot& slot);
    void notify_conn(ConnState& c);  // every slot of the connection and its streams

    template <class Token>
    auto async_wait(WaitSlot& slot, std::uint64_t seen, Token&& token);  // caller does NOT hold mu

    bool closed() const { return closed_; }
    void close();  // caller does NOT hold mu

    // Connections.
    Result<std::shared_ptr<ConnState>> dial(const EndpointId& id, const std::string& alpn,
                                            const boost::asio::ip::udp::endpoint& address,
                                            const std::shared_ptr<Dial>& dial);
    std::vector<boost::asio::ip::udp::endpoint> candidates(const EndpointId& id);
    void add_address(const EndpointId& id, const boost::asio::ip::udp::endpoint& address);
    AddressBook& address_book() { return book_; }
    void close_conn(ConnState& c, CloseInfo info, const ngtcp2_connection_close_error& ccerr);
    void close_app(ConnState& c, std::uint64_t code, std::string_view reason);
    void schedule_flush(ConnState& c);
    void flush(ConnState& c);
    void arm_timer(ConnState& c);
    void enqueue_send(ConnState& c, const std::shared_ptr<StreamState>& s);
    void credit(ConnState& c, StreamState& s, std::uint64_t bytes);  // returns flow-control credit
    // read_to_end with `limit`: lets the peer send up to min(limit, kReadToEndWindow) ahead.
    void widen_for_read_to_end(ConnState& c, StreamState& s, std::size_t limit);
    void stop_reading(ConnState& c, StreamState& s);  // STOP_SENDING, discard what is buffered
    void reset_stream(ConnState& c, StreamState& s, std::uint64_t code);
    void drop_stream_handle(ConnState& c, StreamState& s);
    std::optional<Error> write_error(const ConnState& c, const StreamState& s) const;
    std::optional<Error> read_error(const ConnState& c, const StreamState& s) const;
    Error conn_error(const ConnState& c) const;

    // Router side.
    void register_alpn(std::string alpn, ProtocolHandler handler, std::uint64_t max_streams = 1);
    std::optional<ProtocolHandler> handler_for(const std::string& alpn) const;
    std::size_t alpn_count() const;
    std::deque<std::shared_ptr<ConnState>> accept_queue;  // (mu)
    WaitSlot accept_slot;                                 // (mu)

    std::mutex mu;
    std::vector<WakeHandler> wakeups;  // (mu) posted when the Guard releases mu

    // ngtcp2 callbacks reach these through ConnState.
    int on_new_cid(ConnState& c, ngtcp2_cid* cid, std::uint8_t* token, std::size_t cidlen);
    void on_remove_cid(ConnState& c, const ngtcp2_cid* cid);

    // Test and fuzz entry: one datagram as if it arrived from `from`. Caller holds mu.
    void on_datagram(const std::uint8_t* data, std::size_t len, const ngtcp2_sockaddr* from,
                     ngtcp2_socklen fromlen);
    void flush_touched();

  private:
    EndpointCore(boost::asio::any_io_executor executor, const SecretKey& key, EndpointOptions options);

    void receive_batch();
    void send_packets(const std::uint8_t* data, const std::size_t* lens, const ngtcp2_sockaddr_union* to,
                      const ngtcp2_socklen* tolens, std::size_t count);
    void send_one(const std::uint8_t* data, std::size_t len, const ngtcp2_addr& to);
    void on_initial(const ngtcp2_pkt_hd& hd, const ngtcp2_path& path, const std::uint8_t* data,
                    std::size_t len);
    void send_retry(const ngtcp2_pkt_hd& hd, const ngtcp2_path& path);
    std::shared_ptr<ConnState> accept_new(const ngtcp2_pkt_hd& hd, const ngtcp2_path& path,
                                          const boost::asio::ip::address& from,
                                          const ngtcp2_cid* retried_odcid);
    // `original_dcid` (acceptor): the client's first destination id; `retry_scid`: ours from the Retry the
    // client answered, if any.
    Result<void> init_conn(ConnState& c, const ngtcp2_cid& dcid, const ngtcp2_cid& scid,
                           const ngtcp2_path& path, std::uint32_t version, const ngtcp2_cid* original_dcid,
                           const ngtcp2_cid* retry_scid = nullptr, ngtcp2_vec token = {});
    void read_packet(ConnState& c, const ngtcp2_path& path, const std::uint8_t* data, std::size_t len);
    void answer_closing(ConnState& c, const ngtcp2_path& path, const std::uint8_t* data, std::size_t len);
    bool write_close(ConnState& c, const ngtcp2_connection_close_error& ccerr);
    // A packet for a connection id of ours that no connection holds any more (forgotten after its closing
    // state): a Stateless Reset tells the peer at once instead of after its idle timeout.
    bool stateless_reset_for_us(const ngtcp2_path& path, const std::uint8_t* data, std::size_t len);
    void send_stateless_reset(const std::uint8_t* dcid, std::size_t dcidlen, const ngtcp2_path& path,
                              std::size_t len);
    void after_handshake(ConnState& c);
    void on_conn_error(ConnState& c, int rv);
    void on_expiry(ConnState& c);
    void start_draining(ConnState& c);
    // Moves a connection that just gave up its places into `phase` (Closing or Draining) until gone_at.
    void linger(ConnState& c, Phase phase);
    ngtcp2_duration bounded_pto(const ConnState& c) const;
    void forget(ConnState& c, std::optional<CloseInfo> info);
    void release_limits(ConnState& c);
    bool first_stream_overdue(const ConnState& c, ngtcp2_tstamp now) const;
    // Acceptor, handshaking: when the handshake is given up, and whether it has stalled by `now`.
    ngtcp2_tstamp handshake_deadline(const ConnState& c) const;
    bool handshake_stalled(const ConnState& c, ngtcp2_tstamp now) const;
    // Gives up a stalled handshake that shares a full place with a new one from `from`, of an address that
    // holds more handshake places than `from` (the one holding most, its oldest); true when the new one
    // now fits.
    bool displace_stalled_handshake(const boost::asio::ip::address& from);
    void register_cid(ConnState& c, const std::uint8_t* data, std::size_t len);
    ngtcp2_path local_path(const ngtcp2_sockaddr* remote, ngtcp2_socklen remote_len);
    std::vector<std::string> alpn_list() const;

    boost::asio::any_io_executor executor_;
    boost::asio::strand<boost::asio::any_io_executor> strand_;  // owns socket_ (the Asio object)
    boost::asio::ip::udp::socket socket_;
    int fd_ = -1;  // socket_'s descriptor; sendmmsg/recvmmsg use it directly under mu
    boost::asio::ip::udp::endpoint local_endpoint_;
    ngtcp2_sockaddr_union local_addr_{};
    ngtcp2_socklen local_addr_len_ = 0;
    SecretKey key_;
    EndpointOptions options_;
    std::unique_ptr<TlsIdentity> tls_;
    std::optional<HostDirectory> directory_;
    std::array<std::uint8_t, 32> reset_secret_{};
    std::array<std::uint8_t, 32> retry_secret_{};  // per process: tokens die with it

    bool closed_ = false;                                               // (mu)
    std::unordered_map<std::string, std::shared_ptr<ConnState>> cids_;  // (mu) our cid -> connection
    std::set<std::shared_ptr<ConnState>> conns_;                        // (mu) not Gone
    std::size_t lingering_ = 0;                        // (mu) of conns_, those Closing or Draining
    std::vector<std::shared_ptr<ConnState>> touched_;  // (mu)
    AddressBook book_;                                 // (mu)
    struct Protocol {
        ProtocolHandler handler;
        std::uint64_t max_streams = 1;  // streams a peer may have open at once
    };
    std::map<std::string, Protocol> handlers_;  // (mu)
    ConnLimits limits_;                         // (mu)
    std::vector<std::uint8_t> rxbuf_;           // (mu)
    std::vector<std::uint8_t> txbuf_;           // (mu)
    ResetBudget resets_;                        // (mu) Stateless Resets that may still go out
};

// Holds `mu`; on release posts the collected wake-ups outside the lock.
struct EndpointCore::Guard {
    explicit Guard(EndpointCore& core) : core_(core), lock_(core.mu) {}
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

  private:
    EndpointCore& core_;
    std::unique_lock<std::mutex> lock_;
};

// GnuTLS verify hook of every session: records the acceptor's peer key, checks the dialler's.
int verify_peer(gnutls_session_t session);

template <class Token>
auto EndpointCore::async_wait(WaitSlot& slot, std::uint64_t seen, Token&& token) {
    return boost::asio::async_initiate<Token, void()>(
        [this, &slot, seen](auto handler) {
            Guard guard(*this);
            if (slot.gen != seen || closed_) {
                wakeups.emplace_back(std::move(handler));
            } else {
                slot.waiters.emplace_back(std::move(handler));
            }
        },
        token);
}

ngtcp2_tstamp now_ts();

}  // namespace harlune::p2p::detail
