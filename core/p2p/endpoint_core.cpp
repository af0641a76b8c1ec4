// EndpointCore: socket, datagram routing, connection set, timers and endpoint shutdown.
#include "core/p2p/endpoint_core.hpp"

#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstring>
#include <functional>

#include "core/p2p/settings.hpp"

namespace harlune::p2p::detail {
namespace {

namespace asio = boost::asio;
namespace ip = boost::asio::ip;

// Datagrams per recvmmsg call; rxbuf_ holds kRecvBatch slots of kMaxDatagram bytes, 32 * 65536 = 2
// MiB.
constexpr std::size_t kRecvBatch = 32;
// The largest UDP payload; a larger datagram is flagged MSG_TRUNC and skipped.
constexpr std::size_t kMaxDatagram = 65536;
constexpr std::size_t kRecvRounds = 8;  // batches per lock hold; the wait re-arms if more are queued
// 8 MiB asked for both socket buffers; the system may grant less.
constexpr int kSocketBuffer = 8 * 1024 * 1024;
// How long a Retry token is good for: the client answers a Retry at once.
constexpr ngtcp2_duration kRetryTokenLifetime = 10 * NGTCP2_SECONDS;
// Stateless Resets are never larger than what triggered them, and ResetBudget bounds how many go out:
// together they bound what a flood of packets for forgotten ids costs the node.
constexpr std::size_t kMaxResetSize = 43;

// Turns a sockaddr into an address for limits and reset budgets, which count per source address.
boost::asio::ip::address ip_of(const ngtcp2_sockaddr* sa) {
    if (sa->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), &in6->sin6_addr, bytes.size());
        ip::address_v6 v6(bytes);
        // A v4 peer on a dual-stack socket is one address, however it is written.
        if (v6.is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, v6);
        return v6;
    }
    const auto* in4 = reinterpret_cast<const sockaddr_in*>(sa);
    // sin_addr is in network byte order; address_v4 takes a host-order integer.
    return ip::address_v4(ntohl(in4->sin_addr.s_addr));
}

void set_buffer(int fd, int force_opt, int opt) {
    int size = kSocketBuffer;
    // The FORCE variants pass the system limit when privileged; otherwise the plain option applies,
    // capped by the system. Either is only an optimisation.
    if (::setsockopt(fd, SOL_SOCKET, force_opt, &size, sizeof size) != 0) {
        ::setsockopt(fd, SOL_SOCKET, opt, &size, sizeof size);
    }
}

// Holds `core` alive while the socket is open; ends when close() closes the socket.
asio::awaitable<void> receive_loop(std::shared_ptr<EndpointCore> core, ip::udp::socket& socket,
                                   std::function<bool()> batch) {
    (void)core;
    // Ends when the wait fails (the socket was closed) or when the batch reports the endpoint
    // closed.
    for (;;) {
        boost::system::error_code ec;
        co_await socket.async_wait(ip::udp::socket::wait_read, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        if (!batch()) co_return;
    }
}

}  // namespace

// ngtcp2 timestamps are nanoseconds; the steady clock keeps deadlines unaffected by wall-clock
// changes.
ngtcp2_tstamp now_ts() {
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<ngtcp2_tstamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

EndpointCore::Guard::~Guard() {
    // Wakeups are gathered by notify while the lock is held and released here, after the protocol
    // state is consistent.
    if (core_.wakeups.empty()) return;
    std::vector<WakeHandler> ready;
    // Swapping out under the lock empties the list before unlocking, so handlers queued by the
    // next lock holder are not mixed in.
    ready.swap(core_.wakeups);
    lock_.unlock();
    // Never inline: the waiter may be the very coroutine that released the lock. The hop through our
    // executor makes the resumption asynchronous; dispatch then lands on the waiter's own executor.
    for (auto& handler : ready) {
        asio::post(core_.executor(), [h = std::move(handler)]() mutable { asio::dispatch(std::move(h)); });
    }
}

// The retransmission and deadline timer runs on the endpoint's executor.
ConnState::ConnState(EndpointCore& owner, bool is_server)
    : core(owner), server(is_server), timer(owner.executor()) {}

ConnState::~ConnState() {
    // Frees what forget has not already freed; forget nulls both pointers after freeing them.
    if (conn != nullptr) ngtcp2_conn_del(conn);
    if (tls != nullptr) gnutls_deinit(tls);
}

// The socket lives on a strand, so the receive loop and the socket close posted by close() never
// run at once.
EndpointCore::EndpointCore(asio::any_io_executor executor, const SecretKey& key, EndpointOptions options)
    : executor_(executor),
      strand_(asio::make_strand(executor)),
      socket_(strand_),
      key_(key),
      options_(std::move(options)),
      limits_(options_.limits) {}

EndpointCore::~EndpointCore() = default;

Result<std::shared_ptr<EndpointCore>> EndpointCore::create(asio::any_io_executor executor,
                                                           const SecretKey& key, EndpointOptions options) {
    // On any error below, the half-built core is released with its socket.
    std::shared_ptr<EndpointCore> core(new EndpointCore(executor, key, std::move(options)));
    auto tls = TlsIdentity::create(key);
    if (!tls) return tls.error();
    core->tls_ = std::move(tls.value());

    const auto& bind = core->options_.bind;
    boost::system::error_code ec;
    core->socket_.open(bind.protocol(), ec);
    if (!ec) core->socket_.bind(bind, ec);
    if (!ec) core->socket_.non_blocking(true, ec);
    if (ec) return make_error(Errc::Io, "cannot bind UDP " + address_text(bind) + ": " + ec.message());
    // The raw descriptor serves recvmmsg, sendmmsg and sendto, which asio does not offer.
    core->fd_ = core->socket_.native_handle();
    set_buffer(core->fd_, SO_RCVBUFFORCE, SO_RCVBUF);
    set_buffer(core->fd_, SO_SNDBUFFORCE, SO_SNDBUF);
    core->local_endpoint_ = core->socket_.local_endpoint(ec);
    if (ec) return make_error(Errc::Io, "cannot read the bound address: " + ec.message());
    // ngtcp2 paths point at this copy of the local address, so it must outlive every connection.
    std::memcpy(&core->local_addr_, core->local_endpoint_.data(), core->local_endpoint_.size());
    core->local_addr_len_ = static_cast<ngtcp2_socklen>(core->local_endpoint_.size());
    // Fresh secrets for each endpoint: Stateless Reset tokens and Retry tokens are derived from
    // them, so tokens made by another endpoint never verify here.
    randombytes_buf(core->reset_secret_.data(), core->reset_secret_.size());
    randombytes_buf(core->retry_secret_.data(), core->retry_secret_.size());
    core->rxbuf_.resize(kRecvBatch * kMaxDatagram);
    core->txbuf_.resize(kSendBatch * kPacketSlot);

    // Publishing is part of binding: a directory that cannot be opened or written fails bind.
    if (!core->options_.directory.empty()) {
        auto dir = HostDirectory::open(core->options_.directory);
        if (!dir) return dir.error();
        auto published = dir->publish(core->id(), core->local_endpoint_);
        if (!published) return published.error();
        core->directory_ = std::move(dir.value());
    }
    return core;
}

void EndpointCore::start() {
    // Both the loop and the batch lambda hold the core, so it lives as long as the socket stays
    // open.
    auto self = shared_from_this();
    asio::co_spawn(strand_,
                   receive_loop(self, socket_,
                                [self] {
                                    Guard guard(*self);
                                    if (self->closed_) return false;
                                    self->receive_batch();
                                    return true;
                                }),
                   asio::detached);
}

// Takes up to kRecvRounds * kRecvBatch = 256 datagrams per lock hold, then lets others have the
// lock.
void EndpointCore::receive_batch() {
    mmsghdr msgs[kRecvBatch];
    iovec iov[kRecvBatch];
    ngtcp2_sockaddr_union from[kRecvBatch];
    for (std::size_t round = 0; round < kRecvRounds; ++round) {
        // recvmmsg writes lengths, flags and address sizes into the headers, so each round starts
        // them afresh.
        std::memset(msgs, 0, sizeof msgs);
        for (std::size_t i = 0; i < kRecvBatch; ++i) {
            iov[i] = {rxbuf_.data() + i * kMaxDatagram, kMaxDatagram};
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
            msgs[i].msg_hdr.msg_name = &from[i];
            msgs[i].msg_hdr.msg_namelen = sizeof from[i];
        }
        int n = ::recvmmsg(fd_, msgs, kRecvBatch, MSG_DONTWAIT, nullptr);
        // Zero or an error (nothing queued under MSG_DONTWAIT) ends the batch; the outer wait
        // re-arms.
        if (n <= 0) break;
        for (int i = 0; i < n; ++i) {
            // A truncated datagram cannot be a whole QUIC packet, and an empty one carries
            // nothing.
            if ((msgs[i].msg_hdr.msg_flags & MSG_TRUNC) != 0 || msgs[i].msg_len == 0) continue;
            on_datagram(rxbuf_.data() + static_cast<std::size_t>(i) * kMaxDatagram, msgs[i].msg_len,
                        &from[i].sa, static_cast<ngtcp2_socklen>(msgs[i].msg_hdr.msg_namelen));
        }
        // A short batch means the socket queue is drained.
        if (static_cast<std::size_t>(n) < kRecvBatch) break;
    }
    // Connections touched by any datagram are flushed once here, so replies to many packets go out
    // together.
    flush_touched();
}

void EndpointCore::flush_touched() {
    // Moved out first so flushing works on a stable list; clear then puts the moved-from vector in
    // a known empty state.
    auto touched = std::move(touched_);
    touched_.clear();
    for (auto& c : touched) {
        c->touched = false;
        if (c->open_or_handshaking()) flush(*c);
    }
}

// The path only borrows `remote`; it is valid while that address is.
ngtcp2_path EndpointCore::local_path(const ngtcp2_sockaddr* remote, ngtcp2_socklen remote_len) {
    ngtcp2_path path{};
    path.local.addr = &local_addr_.sa;
    path.local.addrlen = local_addr_len_;
    path.remote.addr = const_cast<ngtcp2_sockaddr*>(remote);
    path.remote.addrlen = remote_len;
    return path;
}

void EndpointCore::on_datagram(const std::uint8_t* data, std::size_t len, const ngtcp2_sockaddr* from,
                               ngtcp2_socklen fromlen) {
    if (closed_ || len == 0) return;
    ngtcp2_version_cid vc{};
    // Packets whose version and connection ids cannot be decoded are dropped silently.
    if (ngtcp2_pkt_decode_version_cid(&vc, data, len, kCidLength) != 0) return;
    ngtcp2_path path = local_path(from, fromlen);
    // Connection ids are map keys as raw byte strings; every id a connection has issued points at
    // it.
    auto it = cids_.find(std::string(reinterpret_cast<const char*>(vc.dcid), vc.dcidlen));
    if (it != cids_.end()) {
        auto c = it->second;  // keeps the connection alive through callbacks that edit cids_
        read_packet(*c, path, data, len);
        return;
    }
    // Only packets with an unknown id can be a reset aimed at us.
    if (stateless_reset_for_us(path, data, len)) return;
    ngtcp2_pkt_hd hd{};
    // ngtcp2_accept succeeds only for a client's first Initial; anything else with an unknown id
    // is answered with a reset.
    if (ngtcp2_accept(&hd, data, len) != 0) {
        // Not a first Initial: a packet for a connection this endpoint has forgotten (or never had).
        send_stateless_reset(vc.dcid, vc.dcidlen, path, len);
        return;
    }
    on_initial(hd, path, data, len);
}

// A Stateless Reset carries no id of ours, only the token the peer gave for the id we send to: look it up
// among the connections, and let ngtcp2 take it as what it is.
bool EndpointCore::stateless_reset_for_us(const ngtcp2_path& path, const std::uint8_t* data,
                                          std::size_t len) {
    // A long-header packet (top bit set) is never a Stateless Reset, nor is one too short to hold
    // the random part and the token.
    if ((data[0] & 0x80) != 0 ||
        len < 1 + NGTCP2_MIN_STATELESS_RESET_RANDLEN + NGTCP2_STATELESS_RESET_TOKENLEN)
        return false;
    // The token is the last NGTCP2_STATELESS_RESET_TOKENLEN bytes of the datagram.
    const std::uint8_t* token = data + len - NGTCP2_STATELESS_RESET_TOKENLEN;
    for (const auto& c : conns_) {
        if (c->conn == nullptr || !c->open_or_handshaking()) continue;
        const ngtcp2_transport_params* params = ngtcp2_conn_get_remote_transport_params(c->conn);
        if (params == nullptr || !params->stateless_reset_token_present) continue;
        // sodium_memcmp compares in constant time, so timing does not reveal how much of a token
        // matched.
        if (sodium_memcmp(token, params->stateless_reset_token, NGTCP2_STATELESS_RESET_TOKENLEN) != 0)
            continue;
        auto keep = c;  // read_packet may forget it
        read_packet(*keep, path, data, len);
        return true;
    }
    return false;
}

void EndpointCore::send_stateless_reset(const std::uint8_t* dcid, std::size_t dcidlen,
                                        const ngtcp2_path& path, std::size_t len) {
    // Only ids of our own length can be ours; the token of any other tells its holder nothing.
    if (dcidlen != kCidLength) return;
    // Smaller than what triggered it, so two endpoints can never keep each other resetting; 43 bytes at
    // most looks like any short packet.
    std::size_t size = std::min<std::size_t>(len - 1, kMaxResetSize);
    // A trigger of 100 bytes gives a 43-byte reset, one of 30 gives 29; too small a trigger gets
    // no reset at all.
    if (size < 1 + NGTCP2_MIN_STATELESS_RESET_RANDLEN + NGTCP2_STATELESS_RESET_TOKENLEN) return;
    // resets_ limits how many resets each source address gets over time.
    if (!resets_.take(ip_of(path.remote.addr), now_ts())) return;
    ngtcp2_cid cid{};
    ngtcp2_cid_init(&cid, dcid, dcidlen);
    std::uint8_t token[NGTCP2_STATELESS_RESET_TOKENLEN];
    // The token comes from reset_secret_ and the id, the same derivation on_new_cid used when
    // announcing it, so the holder of a live connection recognises it.
    if (ngtcp2_crypto_generate_stateless_reset_token(token, reset_secret_.data(), reset_secret_.size(),
                                                     &cid) != 0)
        return;
    std::uint8_t random[kMaxResetSize];
    // For a 43-byte reset: 43 minus the first byte and the 16-byte token leaves 26 random bytes.
    std::size_t randlen = size - 1 - NGTCP2_STATELESS_RESET_TOKENLEN;
    randombytes_buf(random, randlen);
    std::uint8_t packet[kMaxResetSize];
    ngtcp2_ssize n = ngtcp2_pkt_write_stateless_reset(packet, sizeof packet, token, random, randlen);
    if (n > 0) send_one(packet, static_cast<std::size_t>(n), path.remote);
}

// The first Initial of a would-be connection. Nothing is allocated before the limits admit it; past
// their threshold the client must first prove its address by answering a Retry, so spoofed sources hold
// no handshake slot.
void EndpointCore::on_initial(const ngtcp2_pkt_hd& hd, const ngtcp2_path& path, const std::uint8_t* data,
                              std::size_t len) {
    auto from = ip_of(path.remote.addr);
    std::optional<ngtcp2_cid> retried_odcid;
    // We hand out Retry tokens only; any other token is ignored, as if absent.
    if (hd.token.len > 0 && hd.token.base[0] == NGTCP2_CRYPTO_TOKEN_MAGIC_RETRY) {
        ngtcp2_cid odcid{};
        // Verification ties the token to the sending address, the id our Retry chose (the dcid now
        // in use) and kRetryTokenLifetime.
        if (ngtcp2_crypto_verify_retry_token(
                &odcid, hd.token.base, hd.token.len, retry_secret_.data(), retry_secret_.size(), hd.version,
                path.remote.addr, path.remote.addrlen, &hd.dcid, kRetryTokenLifetime, now_ts()) != 0) {
            return;  // forged, expired or from another address
        }
        // odcid is the destination id of the client's first Initial, before the Retry.
        retried_odcid = odcid;
    }
    switch (limits_.initial(from, retried_odcid.has_value())) {
        case InitialVerdict::Drop:  // only a proven address gets this far
            // A full table with no stalled place to reclaim drops the packet; no state was
            // allocated.
            if (!displace_stalled_handshake(from)) return;
            break;
        case InitialVerdict::Retry:
            send_retry(hd, path);
            return;
        case InitialVerdict::Admit:
            break;
    }
    // A proven client's connection is set up with its original id so the transport parameters can
    // prove the Retry happened.
    auto c = accept_new(hd, path, from, retried_odcid ? &*retried_odcid : nullptr);
    if (c) read_packet(*c, path, data, len);
}

void EndpointCore::send_retry(const ngtcp2_pkt_hd& hd, const ngtcp2_path& path) {
    // A fresh id for the Retry; the client's next Initial uses it as destination, and the token
    // binds to it.
    std::uint8_t scid_bytes[kCidLength];
    randombytes_buf(scid_bytes, sizeof scid_bytes);
    ngtcp2_cid scid{};
    ngtcp2_cid_init(&scid, scid_bytes, sizeof scid_bytes);
    std::uint8_t token[NGTCP2_CRYPTO_MAX_RETRY_TOKENLEN];
    ngtcp2_ssize tokenlen =
        ngtcp2_crypto_generate_retry_token(token, retry_secret_.data(), retry_secret_.size(), hd.version,
                                           path.remote.addr, path.remote.addrlen, &scid, &hd.dcid, now_ts());
    if (tokenlen < 0) return;
    std::uint8_t packet[kPacketSlot];
    // Written into a kPacketSlot buffer but limited to kMaxPayload bytes.
    ngtcp2_ssize n = ngtcp2_crypto_write_retry(packet, kMaxPayload, hd.version, &hd.scid, &scid, &hd.dcid,
                                               token, static_cast<std::size_t>(tokenlen));
    if (n > 0) send_one(packet, static_cast<std::size_t>(n), path.remote);
}

std::vector<std::string> EndpointCore::alpn_list() const {
    std::vector<std::string> alpns;
    for (const auto& [alpn, handler] : handlers_) alpns.push_back(alpn);
    // With no protocol registered, offer a name no client asks for, so every dial is refused in TLS
    // (a clear "no application protocol") instead of timing out.
    if (alpns.empty()) alpns.push_back("\xff");
    return alpns;
}

std::shared_ptr<ConnState> EndpointCore::accept_new(const ngtcp2_pkt_hd& hd, const ngtcp2_path& path,
                                                    const ip::address& from,
                                                    const ngtcp2_cid* retried_odcid) {
    auto c = std::make_shared<ConnState>(*this, true);
    std::memcpy(&c->remote, path.remote.addr, path.remote.addrlen);
    c->remote_len = path.remote.addrlen;
    std::uint8_t scid_bytes[kCidLength];
    // Redrawn until unused, so no two connections share an id in cids_.
    do {
        randombytes_buf(scid_bytes, sizeof scid_bytes);
    } while (cids_.count(std::string(reinterpret_cast<char*>(scid_bytes), sizeof scid_bytes)) != 0);
    ngtcp2_cid scid{};
    ngtcp2_cid_init(&scid, scid_bytes, sizeof scid_bytes);
    // c->ref lets the TLS verification callback find this connection.
    auto session = tls_->server_session(alpn_list(), &c->ref, &verify_peer);
    if (!session) return nullptr;
    c->tls = session.value();
    // A retried connection passes the Retry's id (hd.dcid) and the token; a direct one only the
    // client's dcid.
    bool ok =
        retried_odcid != nullptr
            ? init_conn(*c, hd.scid, scid, path, hd.version, retried_odcid, &hd.dcid, hd.token).has_value()
            : init_conn(*c, hd.scid, scid, path, hd.version, &hd.dcid).has_value();
    if (!ok) return nullptr;
    c->address_proven = retried_odcid != nullptr;
    // The handshake slot is held from here until release_limits; started_at sets the handshake
    // deadline.
    limits_.begin_handshake(c->lease, from);
    c->started_at = now_ts();
    register_cid(*c, scid_bytes, sizeof scid_bytes);
    // Retransmitted Initials still carry the client's first destination id.
    if (cids_.count(std::string(reinterpret_cast<const char*>(hd.dcid.data), hd.dcid.datalen)) == 0) {
        register_cid(*c, hd.dcid.data, hd.dcid.datalen);
    }
    conns_.insert(c);
    return c;
}

Result<std::shared_ptr<ConnState>> EndpointCore::dial(const EndpointId& id, const std::string& alpn,
                                                      const ip::udp::endpoint& address,
                                                      const std::shared_ptr<Dial>& dial) {
    if (closed_) return make_error(Errc::EndpointClosed, "endpoint closed");
    ip::udp::endpoint target = address;
    // On an IPv6 socket an IPv4 target is written as a v4-mapped address so it can still be
    // reached.
    if (local_endpoint_.address().is_v6() && address.address().is_v4()) {
        target =
            ip::udp::endpoint(ip::make_address_v6(ip::v4_mapped, address.address().to_v4()), address.port());
    }
    // An IPv6 target on an IPv4 socket, an unspecified address or port 0 is refused before
    // anything is allocated.
    if (target.protocol() != local_endpoint_.protocol() || target.address().is_unspecified() ||
        target.port() == 0) {
        return make_error(
            Errc::InvalidArgument,
            "address " + address_text(address) + " is not reachable from " + address_text(local_endpoint_));
    }
    auto c = std::make_shared<ConnState>(*this, false);
    // expected_id is what the peer's key must match in verify_peer; remote_id is what Connection
    // reports.
    c->expected_id = id;
    c->remote_id = id;
    c->alpn = alpn;
    c->dial = dial;
    std::memcpy(&c->remote, target.data(), target.size());
    c->remote_len = static_cast<ngtcp2_socklen>(target.size());
    std::uint8_t scid_bytes[kCidLength];
    do {
        randombytes_buf(scid_bytes, sizeof scid_bytes);
    } while (cids_.count(std::string(reinterpret_cast<char*>(scid_bytes), sizeof scid_bytes)) != 0);
    // An 18-byte random id as the first destination; the server replaces it with one of its own.
    std::uint8_t dcid_bytes[18];
    randombytes_buf(dcid_bytes, sizeof dcid_bytes);
    ngtcp2_cid scid{}, dcid{};
    ngtcp2_cid_init(&scid, scid_bytes, sizeof scid_bytes);
    ngtcp2_cid_init(&dcid, dcid_bytes, sizeof dcid_bytes);
    auto session = tls_->client_session(alpn, &c->ref, &verify_peer);
    if (!session) return session.error();
    c->tls = session.value();
    ngtcp2_path path = local_path(&c->remote.sa, c->remote_len);
    auto ok = init_conn(*c, dcid, scid, path, NGTCP2_PROTO_VER_V1, nullptr);
    if (!ok) return ok.error();
    // Limits are checked after setup; on refusal nothing was registered, so the half-built state
    // is freed when `c` goes away.
    if (auto refusal = limits_.dial(c->lease, id)) {
        return make_error(Errc::LimitReached,
                          *refusal + " (" + std::to_string(limits_.connections()) + " connections)");
    }
    register_cid(*c, scid_bytes, sizeof scid_bytes);
    conns_.insert(c);
    // Sends the first Initial at once, without waiting for a posted flush.
    flush(*c);  // the first Initial
    return c;
}

std::vector<ip::udp::endpoint> EndpointCore::candidates(const EndpointId& id) {
    std::optional<ip::udp::endpoint> listed;
    if (directory_) listed = directory_->lookup(id);
    return book_.candidates(id, options_.hints, listed, kMaxDialAddresses);
}

void EndpointCore::add_address(const EndpointId& id, const ip::udp::endpoint& address) {
    book_.add_proven(id, address);
}

void EndpointCore::register_cid(ConnState& c, const std::uint8_t* data, std::size_t len) {
    std::string key(reinterpret_cast<const char*>(data), len);
    // cids_ holds shared ownership, so a connection lives while any of its ids is mapped; c.cids
    // lets forget remove them all.
    cids_[key] = c.shared_from_this();
    c.cids.push_back(std::move(key));
}

// Called by ngtcp2 for each new id: random and unused, with a reset token derived from
// reset_secret_.
int EndpointCore::on_new_cid(ConnState& c, ngtcp2_cid* cid, std::uint8_t* token, std::size_t cidlen) {
    std::uint8_t bytes[NGTCP2_MAX_CIDLEN];
    // Ids longer than the local buffer make the callback fail instead of overflowing it.
    if (cidlen > sizeof bytes) return NGTCP2_ERR_CALLBACK_FAILURE;
    do {
        randombytes_buf(bytes, cidlen);
    } while (cids_.count(std::string(reinterpret_cast<char*>(bytes), cidlen)) != 0);
    ngtcp2_cid_init(cid, bytes, cidlen);
    if (ngtcp2_crypto_generate_stateless_reset_token(token, reset_secret_.data(), reset_secret_.size(),
                                                     cid) != 0) {
        return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    register_cid(c, bytes, cidlen);
    return 0;
}

void EndpointCore::on_remove_cid(ConnState& c, const ngtcp2_cid* cid) {
    std::string key(reinterpret_cast<const char*>(cid->data), cid->datalen);
    auto it = cids_.find(key);
    // Removed only if the key still maps to this connection.
    if (it != cids_.end() && it->second.get() == &c) cids_.erase(it);
    c.cids.erase(std::remove(c.cids.begin(), c.cids.end(), key), c.cids.end());
}

// Packets sit at kPacketSlot strides in one buffer; count must not exceed kSendBatch, the size of
// the header arrays.
void EndpointCore::send_packets(const std::uint8_t* data, const std::size_t* lens,
                                const ngtcp2_sockaddr_union* to, const ngtcp2_socklen* tolens,
                                std::size_t count) {
    if (closed_ || count == 0) return;
    mmsghdr msgs[kSendBatch];
    iovec iov[kSendBatch];
    // Only the headers in use are cleared.
    std::memset(msgs, 0, sizeof(mmsghdr) * count);
    for (std::size_t i = 0; i < count; ++i) {
        iov[i] = {const_cast<std::uint8_t*>(data + i * kPacketSlot), lens[i]};
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
        msgs[i].msg_hdr.msg_name = const_cast<ngtcp2_sockaddr_union*>(&to[i]);
        msgs[i].msg_hdr.msg_namelen = tolens[i];
    }
    std::size_t done = 0;
    // Partial sends resume after the last sent packet; EINTR retries; any other failure skips one
    // packet, so the loop always ends.
    while (done < count) {
        int n = ::sendmmsg(fd_, msgs + done, static_cast<unsigned>(count - done), MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A full socket buffer or an unreachable peer: the packet counts as lost and QUIC recovers.
        ++done;
    }
}

void EndpointCore::send_one(const std::uint8_t* data, std::size_t len, const ngtcp2_addr& to) {
    // A lone datagram (Retry or Stateless Reset); its result is not checked.
    if (closed_) return;
    ::sendto(fd_, data, len, MSG_DONTWAIT, to.addr, to.addrlen);
}

void EndpointCore::schedule_flush(ConnState& c) {
    // flush_posted keeps at most one flush posted per connection.
    if (c.flush_posted || !c.open_or_handshaking()) return;
    c.flush_posted = true;
    // Weak pointers: a posted flush keeps neither the core nor the connection alive, and does
    // nothing once either is gone.
    asio::post(executor_, [wcore = weak_from_this(), wc = c.weak_from_this()] {
        auto core = wcore.lock();
        auto conn = wc.lock();
        if (!core || !conn) return;
        Guard guard(*core);
        conn->flush_posted = false;
        core->flush(*conn);
    });
}

void EndpointCore::arm_timer(ConnState& c) {
    if (c.phase == Phase::Gone) return;
    // The earliest of the linger end, ngtcp2's own expiry, the first-stream deadline and, for
    // incoming handshakes, the handshake deadline.
    ngtcp2_tstamp expiry = c.gone_at;
    if (c.conn != nullptr && c.open_or_handshaking()) {
        expiry = std::min(expiry, ngtcp2_conn_get_expiry(c.conn));
        if (!c.peer_opened_stream) expiry = std::min(expiry, c.stream_deadline);
        if (c.server && c.phase == Phase::Handshaking) expiry = std::min(expiry, handshake_deadline(c));
    }
    if (expiry == UINT64_MAX) return;
    // The timer only moves earlier: armed for t=100 with a new expiry of 150, it stays, fires at
    // 100, and on_expiry arms it again.
    if (c.timer_armed && c.timer_at <= expiry) return;
    c.timer_armed = true;
    c.timer_at = expiry;
    ngtcp2_tstamp now = now_ts();
    c.timer.expires_after(std::chrono::nanoseconds(expiry > now ? expiry - now : 0));
    c.timer.async_wait([wcore = weak_from_this(), wc = c.weak_from_this()](boost::system::error_code ec) {
        // Cancelling or re-arming aborts the old wait with an error.
        if (ec) return;  // re-armed or cancelled
        auto core = wcore.lock();
        auto conn = wc.lock();
        if (!core || !conn) return;
        Guard guard(*core);
        conn->timer_armed = false;
        core->on_expiry(*conn);
    });
}

void EndpointCore::on_expiry(ConnState& c) {
    if (c.phase == Phase::Gone) return;
    ngtcp2_tstamp now = now_ts();
    // Closing and draining connections only wait for gone_at, then are forgotten.
    if (c.phase == Phase::Closing || c.phase == Phase::Draining) {
        if (now >= c.gone_at) {
            forget(c, std::nullopt);
        } else {
            arm_timer(c);
        }
        return;
    }
    // The endpoint's own deadline for incoming handshakes comes before ngtcp2's longer handshake
    // timeout.
    if (c.server && c.phase == Phase::Handshaking && now >= handshake_deadline(c)) {
        on_conn_error(c, NGTCP2_ERR_HANDSHAKE_TIMEOUT);
        return;
    }
    if (first_stream_overdue(c, now)) {
        ngtcp2_connection_close_error ccerr;
        ngtcp2_connection_close_error_default(&ccerr);
        static constexpr std::string_view kWhy = "no stream opened";
        // Closed as a transport close with NO_ERROR and a reason, and reported locally as a
        // library close.
        ngtcp2_connection_close_error_set_transport_error(
            &ccerr, NGTCP2_NO_ERROR, reinterpret_cast<const std::uint8_t*>(kWhy.data()), kWhy.size());
        close_conn(c, {CloseInfo::By::Library, false, NGTCP2_NO_ERROR, std::string(kWhy)}, ccerr);
        return;
    }
    // Retransmissions, loss detection and idle time-out are ngtcp2's; flush then sends what it
    // queued.
    int rv = ngtcp2_conn_handle_expiry(c.conn, now);
    if (rv != 0) {
        on_conn_error(c, rv);
        return;
    }
    flush(c);
}

bool EndpointCore::first_stream_overdue(const ConnState& c, ngtcp2_tstamp now) const {
    return c.phase == Phase::Open && !c.peer_opened_stream && now >= c.stream_deadline;
}

ngtcp2_tstamp EndpointCore::handshake_deadline(const ConnState& c) const {
    ngtcp2_duration grace = static_cast<ngtcp2_duration>(options_.handshake_grace_ms) * NGTCP2_MILLISECONDS;
    // With a 2000 ms grace and a 300 ms PTO the deadline is 2000 ms; with a 1 s PTO it is 3 s.
    // bounded_pto caps the PTO at kMaxPto.
    return c.started_at + std::max(grace, 3 * bounded_pto(c));
}

ngtcp2_duration EndpointCore::bounded_pto(const ConnState& c) const {
    return std::min(ngtcp2_conn_get_pto(c.conn), kMaxPto);
}

bool EndpointCore::handshake_stalled(const ConnState& c, ngtcp2_tstamp now) const {
    // Half of the time allowed: with a 2000 ms allowance a handshake is stalled from 1000 ms on.
    return now - c.started_at >= (handshake_deadline(c) - c.started_at) / 2;
}

bool EndpointCore::displace_stalled_handshake(const ip::address& from) {
    auto scope = limits_.full_scope(from);
    // No full scope for this address: nothing needs to give way, so the caller admits.
    if (!scope) return true;
    ngtcp2_tstamp now = now_ts();
    // A newcomer takes a place only from an address that holds more places than its own: one that holds
    // none always gets in, while addresses that each hold their share gain nothing by taking each
    // other's (they would only change places), so a stalled place is left for those that hold none.
    const std::size_t held = limits_.handshakes_from(from);
    std::shared_ptr<ConnState> victim;
    std::size_t victim_holds = 0;
    for (const auto& c : conns_) {
        if (!c->server || c->phase != Phase::Handshaking || !c->lease.handshake || c->conn == nullptr)
            continue;
        if (!in_handshake_scope(*scope, from, *c->lease.address) || !handshake_stalled(*c, now)) continue;
        const std::size_t holds = limits_.handshakes_from(*c->lease.address);
        // Example: the newcomer holds 0, A holds 3 stalled places and B holds 1; A's oldest
        // stalled handshake is chosen.
        if (holds <= held) continue;
        // From the address that holds most, its oldest.
        if (!victim || holds > victim_holds ||
            (holds == victim_holds && c->started_at < victim->started_at)) {
            victim = c;
            victim_holds = holds;
        }
    }
    if (!victim) return false;
    on_conn_error(*victim, NGTCP2_ERR_HANDSHAKE_TIMEOUT);
    // Limits are asked again as a proven address; the place freed by the victim must actually
    // admit the newcomer.
    return limits_.initial(from, true) == InitialVerdict::Admit;
}

void EndpointCore::release_limits(ConnState& c) {
    limits_.release(c.lease);
}

void EndpointCore::forget(ConnState& c, std::optional<CloseInfo> info) {
    if (c.phase == Phase::Gone) return;
    // conns_ and cids_ may hold the last references, which are dropped below.
    auto keep = c.shared_from_this();
    // lingering_ counts connections in Closing or Draining.
    if (c.phase == Phase::Closing || c.phase == Phase::Draining) --lingering_;
    release_limits(c);
    // A close recorded earlier keeps its code and reason.
    if (!c.close_info)
        c.close_info = info ? *info : CloseInfo{CloseInfo::By::Library, false, 0, "connection gone"};
    for (const auto& key : c.cids) {
        auto it = cids_.find(key);
        // Ids reassigned to another connection are left alone.
        if (it != cids_.end() && it->second.get() == &c) cids_.erase(it);
    }
    c.cids.clear();
    conns_.erase(keep);
    c.timer.cancel();
    c.timer_armed = false;
    if (c.conn != nullptr) {
        ngtcp2_conn_del(c.conn);
        c.conn = nullptr;
    }
    if (c.tls != nullptr) {
        gnutls_deinit(c.tls);
        c.tls = nullptr;
    }
    for (auto& [sid, s] : c.streams) {
        s->closed = true;
        s->write_shut = true;
        // Unsent bytes of each stream leave send_held, so the cap no longer counts them.
        c.send_held -= s->sbuf.clear();
    }
    c.sendq.clear();
    c.phase = Phase::Gone;
    // Every waiter wakes, so blocked reads, writes, accepts and dials see the connection as gone.
    notify_conn(c);
}

void EndpointCore::notify(WaitSlot& slot) {
    // The generation bump lets a waiter that recorded the old value see the change; handlers move
    // to wakeups and run after the Guard releases the lock.
    ++slot.gen;
    for (auto& handler : slot.waiters) wakeups.push_back(std::move(handler));
    slot.waiters.clear();
}

void EndpointCore::notify_conn(ConnState& c) {
    notify(c.events);
    notify(c.send_space);
    for (auto& [sid, s] : c.streams) notify(s->readable);
    for (auto& s : c.incoming) notify(s->readable);
    // The dial slot is shared by every attempt of one connect call, so any attempt's change wakes
    // it.
    if (auto dial = c.dial.lock()) notify(dial->slot);
}

void EndpointCore::close() {
    Guard guard(*this);
    if (closed_) return;
    // A copy, because forget erases from conns_.
    std::vector<std::shared_ptr<ConnState>> all(conns_.begin(), conns_.end());
    for (auto& c : all) {
        // Closing first sends the peer a close; forget then drops the state at once instead of
        // lingering.
        if (c->open_or_handshaking()) close_app(*c, 0, "");
    }
    for (auto& c : all) forget(*c, std::nullopt);
    // Set only after the loops, so close_app and forget run while the endpoint is still open.
    closed_ = true;
    accept_queue.clear();
    notify(accept_slot);
    if (directory_) directory_->remove(id(), local_endpoint_);
    // The socket is closed on its strand, serialized with the receive loop; the pending wait then
    // fails and the loop ends.
    asio::post(strand_, [self = shared_from_this()] {
        boost::system::error_code ec;
        self->socket_.close(ec);
    });
}

void EndpointCore::register_alpn(std::string alpn, ProtocolHandler handler, std::uint64_t max_streams) {
    // A stream limit of 0 is raised to 1.
    handlers_[std::move(alpn)] = Protocol{std::move(handler), std::max<std::uint64_t>(max_streams, 1)};
}

std::optional<ProtocolHandler> EndpointCore::handler_for(const std::string& alpn) const {
    auto it = handlers_.find(alpn);
    if (it == handlers_.end()) return std::nullopt;
    // Returns a copy of the handler, usable after the lock is released.
    return it->second.handler;
}

std::size_t EndpointCore::alpn_count() const {
    return handlers_.size();
}

}  // namespace harlune::p2p::detail
