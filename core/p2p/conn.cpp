// EndpointCore, per connection: ngtcp2 callbacks, handshake outcome, packet output, closing.
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <span>
#include <vector>

#include "core/p2p/endpoint_core.hpp"

namespace harlune::p2p::detail {
namespace {

// TLS alerts for closes after the handshake: bad certificate when no peer key was recorded, no
// application protocol when ALPN did not agree.
constexpr std::uint8_t kAlertBadCertificate = 42;
constexpr std::uint8_t kAlertNoApplicationProtocol = 120;
// A TLS alert is reported as a QUIC crypto error of 0x100 plus the alert; alert 42 becomes 0x12a
// (298).
constexpr std::uint64_t kCryptoErrorBase = 0x100;
// Cap on close reason bytes, both those copied from a peer and those sent by close_app.
constexpr std::size_t kMaxReason = 1024;

// The frame rewriter of the flush running on this thread, if any (EndpointOptions::rewrite_sent_frames).
// ngtcp2's encrypt callback carries no connection, so flush() lends it here for its own duration.
thread_local const std::function<void(std::span<std::uint8_t>)>* tl_rewrite = nullptr;

// ngtcp2's encrypt callback. With a rewriter lent to this thread, it copies the plaintext frames,
// lets the rewriter change them in place and encrypts the copy. The rewriter gets a span, which
// cannot change the length, so plaintextlen still describes the copy.
int encrypt_packet(std::uint8_t* dest, const ngtcp2_crypto_aead* aead, const ngtcp2_crypto_aead_ctx* aead_ctx,
                   const std::uint8_t* plaintext, std::size_t plaintextlen, const std::uint8_t* nonce,
                   std::size_t noncelen, const std::uint8_t* aad, std::size_t aadlen) {
    if (tl_rewrite == nullptr) {
        return ngtcp2_crypto_encrypt_cb(dest, aead, aead_ctx, plaintext, plaintextlen, nonce, noncelen, aad,
                                        aadlen);
    }
    std::vector<std::uint8_t> frames(plaintext, plaintext + plaintextlen);
    (*tl_rewrite)(frames);
    return ngtcp2_crypto_encrypt_cb(dest, aead, aead_ctx, frames.data(), plaintextlen, nonce, noncelen, aad,
                                    aadlen);
}

// Lends the rewriter to tl_rewrite for one flush and clears it on every exit path, including
// flush's early return after a write error.
class RewriteScope {
  public:
    explicit RewriteScope(const std::function<void(std::span<std::uint8_t>)>* rewrite) {
        tl_rewrite = rewrite;
    }
    ~RewriteScope() { tl_rewrite = nullptr; }
    RewriteScope(const RewriteScope&) = delete;
    RewriteScope& operator=(const RewriteScope&) = delete;
};

// The user_data of each ngtcp2 callback is the ConnState that init_conn passed when it created the
// connection.
ConnState& conn_of(void* user_data) {
    return *static_cast<ConnState*>(user_data);
}

// Lets the ngtcp2 crypto layer reach the connection from the TLS session's conn_ref, whose
// user_data init_conn sets to the ConnState.
ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) {
    return static_cast<ConnState*>(ref->user_data)->conn;
}

// The stream for `stream_id`, created when the peer opened it (also implicitly, by using a higher id).
StreamState* ensure_stream(ConnState& c, std::int64_t stream_id) {
    auto it = c.streams.find(stream_id);
    if (it != c.streams.end()) return it->second.get();
    // Returns nullptr for a locally opened stream the map no longer holds and for unidirectional
    // ids; the peer is granted no unidirectional streams (initial_max_streams_uni is 0).
    if (ngtcp2_conn_is_local_stream(c.conn, stream_id) || !ngtcp2_is_bidi_stream(stream_id)) return nullptr;
    auto s = std::make_shared<StreamState>(stream_id);
    c.streams.emplace(stream_id, s);
    // New peer streams wait on `incoming` for the acceptor and wake `events`. peer_opened_stream
    // also tells after_handshake not to set the first-stream deadline.
    c.incoming.push_back(s);
    c.peer_opened_stream = true;
    c.core.notify(c.events);
    return s.get();
}

int on_recv_stream_data(ngtcp2_conn* conn, std::uint32_t flags, std::int64_t stream_id, std::uint64_t,
                        const std::uint8_t* data, std::size_t datalen, void* user_data, void*) {
    ConnState& c = conn_of(user_data);
    StreamState* s = ensure_stream(c, stream_id);
    if (s == nullptr) return 0;
    // `received` counts every byte, read or not, so stop_reading and reset_stream can return
    // exactly received - credited to the connection window.
    s->received += datalen;
    if (s->read_shut || s->limit_exceeded) {
        // Nobody will read these bytes: give the connection-level credit back at once.
        s->credited += datalen;
        ngtcp2_conn_extend_max_offset(conn, datalen);
        return 0;
    }
    bool fin = (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0;
    if (fin) s->fin_received = true;
    // A stream read to the end credits its bytes at once and collects them in `whole` up to
    // read_limit. Once the limit is passed, limit_exceeded sends later bytes into the branch
    // above.
    if (s->draining) {
        c.core.credit(c, *s, datalen);
        // Example: read_limit 100 with 90 held and 20 arriving: 110 > 100, so the 20 are not kept
        // and limit_exceeded is set.
        if (s->whole.size() + datalen > s->read_limit) {
            s->limit_exceeded = true;
        } else {
            s->whole.append(reinterpret_cast<const char*>(data), datalen);
        }
        // The reader to the end only cares about the end, the limit, a reset or the close.
        if (fin || s->limit_exceeded) c.core.notify(s->readable);
    } else {
        // No credit is given here: the stream window holds the peer back until these bytes are
        // credited.
        s->rbuf.append(std::string_view(reinterpret_cast<const char*>(data), datalen));
        c.core.notify(s->readable);
    }
    return 0;
}

// Registers a stream the peer opened, even before any data for it arrives.
int on_stream_open(ngtcp2_conn*, std::int64_t stream_id, void* user_data) {
    ensure_stream(conn_of(user_data), stream_id);
    return 0;
}

int on_stream_close(ngtcp2_conn* conn, std::uint32_t flags, std::int64_t stream_id,
                    std::uint64_t app_error_code, void* user_data, void*) {
    ConnState& c = conn_of(user_data);
    auto it = c.streams.find(stream_id);
    if (it != c.streams.end()) {
        // A shared_ptr copy keeps the StreamState alive past the map erase below, so the notifies
        // can still reach it.
        auto s = it->second;
        s->closed = true;
        bool coded = (flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET) != 0;
        // A stream closed without FIN and without an earlier reset is recorded as a reset, with
        // the app code if one was set and 0 otherwise, so readers see an error rather than a clean
        // end.
        if (!s->fin_received && !s->reset_code) s->reset_code = coded ? app_error_code : 0;
        // With data still pending, the stream is marked write-shut, so write_error reports it
        // stopped, with the peer's code if one came.
        if (s->has_pending_send()) {
            s->write_shut = true;
            if (coded) s->stop_code = app_error_code;
        }
        // sbuf.clear returns the bytes it held, which leave the connection's send_held total.
        c.send_held -= s->sbuf.clear();
        c.streams.erase(it);
        c.core.notify(s->readable);
        c.core.notify(c.send_space);
    }
    // Each closed peer stream gives the peer one more bidirectional stream, keeping the number it
    // may hold open at once constant.
    if (!ngtcp2_conn_is_local_stream(conn, stream_id)) ngtcp2_conn_extend_max_streams_bidi(conn, 1);
    return 0;
}

int on_stream_reset(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t, std::uint64_t app_error_code,
                    void* user_data, void*) {
    ConnState& c = conn_of(user_data);
    StreamState* s = ensure_stream(c, stream_id);
    if (s != nullptr) {
        // read_error checks reset_code first, so the reader sees the reset before anything else
        // still buffered.
        s->reset_code = app_error_code;
        c.core.notify(s->readable);
    }
    return 0;
}

int on_acked_stream_data(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t offset, std::uint64_t datalen,
                         void* user_data, void*) {
    ConnState& c = conn_of(user_data);
    auto it = c.streams.find(stream_id);
    if (it == c.streams.end()) return 0;
    // ack returns the bytes released up to offset + datalen, which leave send_held.
    c.send_held -= it->second->sbuf.ack(offset + datalen);
    // A writer waits only with a full buffer; waking it at three quarters saves a wake-up per ACK.
    if (c.send_held <= kConnSendBuffer / 4 * 3) c.core.notify(c.send_space);
    return 0;
}

// More local bidirectional streams may now be opened: wake anyone waiting on `events`.
int on_extend_max_local_streams_bidi(ngtcp2_conn*, std::uint64_t, void* user_data) {
    ConnState& c = conn_of(user_data);
    c.core.notify(c.events);
    return 0;
}

// Only sets the flag; read_packet moves the connection to Open once ngtcp2_conn_read_pkt has
// returned.
int on_handshake_completed(ngtcp2_conn*, void* user_data) {
    conn_of(user_data).handshake_done = true;
    return 0;
}

// Noted so start_draining reports "stateless reset" instead of the connection's close error.
int on_recv_stateless_reset(ngtcp2_conn*, const ngtcp2_pkt_stateless_reset*, void* user_data) {
    conn_of(user_data).stateless_reset = true;
    return 0;
}

// All of ngtcp2's randomness comes from libsodium's randombytes_buf.
void on_rand(std::uint8_t* dest, std::size_t destlen, const ngtcp2_rand_ctx*) {
    randombytes_buf(dest, destlen);
}

int on_get_new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t cidlen,
                             void* user_data) {
    ConnState& c = conn_of(user_data);
    // New connection ids and their tokens come from the endpoint core, whose result goes back to
    // ngtcp2 unchanged.
    return c.core.on_new_cid(c, cid, token, cidlen);
}

int on_remove_connection_id(ngtcp2_conn*, const ngtcp2_cid* cid, void* user_data) {
    ConnState& c = conn_of(user_data);
    c.core.on_remove_cid(c, cid);
    return 0;
}

// GnuTLS's name for the alert, or its number when GnuTLS has no name for it.
std::string alert_text(std::uint8_t alert) {
    const char* name = gnutls_alert_get_name(static_cast<gnutls_alert_description_t>(alert));
    return name != nullptr ? name : "TLS alert " + std::to_string(alert);
}

}  // namespace

// GnuTLS's certificate check, which derives the endpoint id from the peer's raw public key. A
// server takes any valid key and records it as remote_id; a client requires the id it dialled, so
// a client's expected_id must be set. Returning -1 fails the handshake, and c.failure becomes the
// reason on_conn_error gives for NGTCP2_ERR_CRYPTO.
int verify_peer(gnutls_session_t session) {
    auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
    ConnState& c = conn_of(ref->user_data);
    auto id = peer_endpoint_id(session);
    if (!id) {
        c.failure = "the peer presented no valid Ed25519 raw public key";
        return -1;
    }
    if (c.server) {
        c.remote_id = *id;
        return 0;
    }
    if (*id != *c.expected_id) {
        c.failure = "the peer presented endpoint id " + id->to_text() + ", not the one dialled";
        return -1;
    }
    return 0;
}

// Builds the ngtcp2 connection for `c`: every callback goes to the handlers above or to
// ngtcp2_crypto's, and windows, timeouts and payload size are set. The connection is created as
// server or client with &c as user_data. On failure c.conn stays null and an Io error is returned;
// on success the TLS session is attached, and the crypto layer finds `c` through c.ref.
Result<void> EndpointCore::init_conn(ConnState& c, const ngtcp2_cid& dcid, const ngtcp2_cid& scid,
                                     const ngtcp2_path& path, std::uint32_t version,
                                     const ngtcp2_cid* original_dcid, const ngtcp2_cid* retry_scid,
                                     ngtcp2_vec token) {
    ngtcp2_callbacks cb{};
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
    cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    cb.handshake_completed = on_handshake_completed;
    // Goes through encrypt_packet so flush can have outgoing frames rewritten.
    cb.encrypt = encrypt_packet;
    cb.decrypt = ngtcp2_crypto_decrypt_cb;
    cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
    cb.recv_stream_data = on_recv_stream_data;
    cb.acked_stream_data_offset = on_acked_stream_data;
    cb.stream_open = on_stream_open;
    cb.stream_close = on_stream_close;
    cb.recv_stateless_reset = on_recv_stateless_reset;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
    cb.extend_max_local_streams_bidi = on_extend_max_local_streams_bidi;
    cb.rand = on_rand;
    cb.get_new_connection_id = on_get_new_connection_id;
    cb.remove_connection_id = on_remove_connection_id;
    cb.update_key = ngtcp2_crypto_update_key_cb;
    cb.stream_reset = on_stream_reset;
    cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;

    ngtcp2_settings settings;
    ngtcp2_settings_default(&settings);
    settings.initial_ts = now_ts();
    settings.max_window = kConnWindowMax;
    settings.max_stream_window = kStreamWindowMax;
    settings.handshake_timeout =
        static_cast<ngtcp2_duration>(options_.handshake_timeout_ms) * NGTCP2_MILLISECONDS;
    settings.max_tx_udp_payload_size = kMaxPayload;
    // Path MTU discovery is off, so packets stay within kMaxPayload.
    settings.no_pmtud = 1;
    settings.token = token;  // a validated Retry token: the client's address counts as proven

    ngtcp2_transport_params params;
    ngtcp2_transport_params_default(&params);
    params.initial_max_stream_data_bidi_local = kStreamWindowStart;
    params.initial_max_stream_data_bidi_remote = kStreamWindowStart;
    // Unidirectional streams are refused in both directions; ensure_stream ignores them too.
    params.initial_max_stream_data_uni = 0;
    params.initial_max_data = kConnWindowStart;
    // A client grants the peer no streams. A server grants kFirstStreamsBidi now and the rest in
    // after_handshake, once ALPN picks a handler.
    params.initial_max_streams_bidi = c.server ? kFirstStreamsBidi : 0;
    params.initial_max_streams_uni = 0;
    params.max_idle_timeout = static_cast<ngtcp2_duration>(options_.idle_timeout_ms) * NGTCP2_MILLISECONDS;
    // 0 keeps ngtcp2's default max_ack_delay.
    if (options_.declared_max_ack_delay_ms != 0)
        params.max_ack_delay =
            static_cast<ngtcp2_duration>(options_.declared_max_ack_delay_ms) * NGTCP2_MILLISECONDS;

    c.ref.get_conn = get_conn;
    c.ref.user_data = &c;
    int rv;
    if (c.server) {
        // A server must echo the client's first destination id, and the Retry source id when a
        // Retry was sent, so the client can check them.
        params.original_dcid = *original_dcid;
        if (retry_scid != nullptr) {
            params.retry_scid = *retry_scid;
            params.retry_scid_present = 1;
        }
        params.stateless_reset_token_present = 1;
        // The token is derived from reset_secret_ and this scid, so the same pair always yields
        // the same token.
        if (ngtcp2_crypto_generate_stateless_reset_token(params.stateless_reset_token, reset_secret_.data(),
                                                         reset_secret_.size(), &scid) != 0) {
            return make_error(Errc::Io, "cannot derive a stateless reset token");
        }
        rv = ngtcp2_conn_server_new(&c.conn, &dcid, &scid, &path, version, &cb, &settings, &params, nullptr,
                                    &c);
    } else {
        rv = ngtcp2_conn_client_new(&c.conn, &dcid, &scid, &path, version, &cb, &settings, &params, nullptr,
                                    &c);
    }
    if (rv != 0) {
        // Left null so the later c.conn != nullptr checks treat the connection as never made.
        c.conn = nullptr;
        return make_error(Errc::Io, std::string("QUIC connection setup: ") + ngtcp2_strerror(rv));
    }
    ngtcp2_conn_set_tls_native_handle(c.conn, c.tls);
    return {};
}

// Feeds one datagram to the connection. A Closing connection only answers with its close, and one
// that is neither open nor handshaking ignores the packet. After a successful read, a handshake
// completed inside read_pkt is acted on once. The touched flag adds the connection to touched_
// only once.
void EndpointCore::read_packet(ConnState& c, const ngtcp2_path& path, const std::uint8_t* data,
                               std::size_t len) {
    if (c.phase == Phase::Closing) {
        answer_closing(c, path, data, len);
        return;
    }
    if (!c.open_or_handshaking()) return;
    ngtcp2_pkt_info pi{};
    int rv = ngtcp2_conn_read_pkt(c.conn, &path, &pi, data, len, now_ts());
    if (rv != 0) {
        on_conn_error(c, rv);
        return;
    }
    // handshake_done is set by the callback during read_pkt; the phase change to Open happens
    // here, once.
    if (c.handshake_done && c.phase == Phase::Handshaking) after_handshake(c);
    if (!c.touched) {
        c.touched = true;
        touched_.push_back(c.shared_from_this());
    }
}

// Answers packets that arrive while Closing. With an unsent close, the packet is read so ngtcp2
// raises its allowance and the close is tried again. Otherwise the saved close packet is resent,
// at most kMaxCloseResends times, and to an unproven address only within three bytes sent per byte
// received.
void EndpointCore::answer_closing(ConnState& c, const ngtcp2_path& path, const std::uint8_t* data,
                                  std::size_t len) {
    if (c.unsent_close) {
        // Reading the packet is what raises ngtcp2's allowance for an unproven address; whatever else it
        // does to the connection no longer matters.
        ngtcp2_pkt_info pi{};
        int rv = ngtcp2_conn_read_pkt(c.conn, &path, &pi, data, len, now_ts());
        if (rv == NGTCP2_ERR_DRAINING) {  // the peer closed too: nothing more to say
            c.unsent_close.reset();
            c.phase = Phase::Draining;
            return;
        }
        ngtcp2_connection_close_error ccerr;
        ngtcp2_connection_close_error_default(&ccerr);
        ccerr.type = c.unsent_close->type;
        ccerr.error_code = c.unsent_close->code;
        ccerr.reason = reinterpret_cast<std::uint8_t*>(c.unsent_close->reason.data());
        ccerr.reasonlen = c.unsent_close->reason.size();
        // Cleared once written or once ngtcp2 is in its closing period; otherwise kept for the
        // next packet.
        if (write_close(c, ccerr) || ngtcp2_conn_is_in_closing_period(c.conn)) c.unsent_close.reset();
        return;
    }
    if (c.close_packet.empty() || c.close_resends >= kMaxCloseResends) return;
    if (!c.address_proven) {
        // Example: a 1200-byte close and a 300-byte arrival give 900, too little. A second arrival
        // gives 1800, so one resend goes out and 600 carries over.
        c.close_allowance += 3 * static_cast<std::uint64_t>(len);
        if (c.close_allowance < c.close_packet.size()) return;
        c.close_allowance -= c.close_packet.size();
    }
    ++c.close_resends;
    send_one(c.close_packet.data(), c.close_packet.size(), path.remote);
}

// Writes, saves and sends the CONNECTION_CLOSE; false when ngtcp2 wrote nothing.
bool EndpointCore::write_close(ConnState& c, const ngtcp2_connection_close_error& ccerr) {
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    std::uint8_t buf[kPacketSlot];
    ngtcp2_ssize n =
        ngtcp2_conn_write_connection_close(c.conn, &ps.path, &pi, buf, kMaxPayload, &ccerr, now_ts());
    if (n <= 0) return false;
    // Saved so answer_closing can resend the very same bytes.
    c.close_packet.assign(buf, buf + n);
    send_one(buf, static_cast<std::size_t>(n), ps.path.remote);
    return true;
}

// Runs once, when read_packet sees the handshake finish. It moves to Open and counts the address
// as proven. It closes on a missing peer key, no agreed ALPN, a refusal from limits_ or a full
// accept queue. Otherwise a server queues the connection for accept, and both sides record the
// peer's address and wake waiters through notify_conn.
void EndpointCore::after_handshake(ConnState& c) {
    c.phase = Phase::Open;
    c.established = true;
    // A completed handshake proves the peer receives at this address, which lifts the three-to-one
    // limit that answer_closing applies.
    c.address_proven = true;
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_default(&ccerr);
    if (!c.remote_id) {
        ngtcp2_connection_close_error_set_transport_error_tls_alert(&ccerr, kAlertBadCertificate, nullptr, 0);
        close_conn(c, {CloseInfo::By::Library, false, kCryptoErrorBase + kAlertBadCertificate, "no peer key"},
                   ccerr);
        return;
    }
    std::string chosen = selected_alpn(c.tls);
    // Empty ALPN, a client given another protocol than it asked for, or a server with no handler
    // for it all close with alert 120.
    if (chosen.empty() || (!c.server && chosen != c.alpn) || (c.server && handlers_.count(chosen) == 0)) {
        ngtcp2_connection_close_error_set_transport_error_tls_alert(&ccerr, kAlertNoApplicationProtocol,
                                                                    nullptr, 0);
        close_conn(c,
                   {CloseInfo::By::Library, false, kCryptoErrorBase + kAlertNoApplicationProtocol,
                    "no application protocol agreed"},
                   ccerr);
        return;
    }
    c.alpn = chosen;
    if (c.server) {
        // establish returns a reason when it refuses, and that reason is carried in the
        // CONNECTION_REFUSED close.
        if (auto refusal = limits_.establish(c.lease, *c.remote_id)) {
            ngtcp2_connection_close_error_set_transport_error(
                &ccerr, NGTCP2_CONNECTION_REFUSED, reinterpret_cast<const std::uint8_t*>(refusal->data()),
                refusal->size());
            close_conn(c, {CloseInfo::By::Library, false, NGTCP2_CONNECTION_REFUSED, *refusal}, ccerr);
            return;
        }
        if (!c.peer_opened_stream) {
            c.stream_deadline = now_ts() + static_cast<ngtcp2_duration>(options_.first_stream_timeout_ms) *
                                               NGTCP2_MILLISECONDS;
        }
        // The transport parameters went out before the protocol was chosen; grant the rest now.
        std::uint64_t max_streams = handlers_.at(chosen).max_streams;
        // Brings the peer's total up to exactly the handler's max_streams; a handler allowing no
        // more than the first grant changes nothing.
        if (max_streams > kFirstStreamsBidi)
            ngtcp2_conn_extend_max_streams_bidi(c.conn, max_streams - kFirstStreamsBidi);
        // kAcceptQueue bounds connections waiting for accept; past it, the connection closes with
        // CONNECTION_REFUSED.
        if (accept_queue.size() >= kAcceptQueue) {
            ngtcp2_connection_close_error_set_transport_error(&ccerr, NGTCP2_CONNECTION_REFUSED, nullptr, 0);
            close_conn(c, {CloseInfo::By::Library, false, NGTCP2_CONNECTION_REFUSED, "accept queue full"},
                       ccerr);
            return;
        }
        accept_queue.push_back(c.shared_from_this());
        notify(accept_slot);
    }
    // The peer proved its key from this address, and every node dials from the socket it accepts on.
    // Only an admitted connection counts: a refused handshake costs a stranger nothing to repeat.
    const ngtcp2_path* path = ngtcp2_conn_get_path(c.conn);
    boost::asio::ip::udp::endpoint from;
    // The raw sockaddr is copied only when it fits an asio endpoint; otherwise no address is
    // recorded.
    if (path->remote.addrlen <= from.capacity()) {
        std::memcpy(from.data(), path->remote.addr, path->remote.addrlen);
        from.resize(path->remote.addrlen);
        add_address(*c.remote_id, from);
    }
    notify_conn(c);
}

// Maps an ngtcp2 error to how the connection ends. A peer close drains. Idle timeout, drop and
// retry forget the connection at once without sending. A handshake timeout sends a NO_ERROR close
// with a reason. A crypto failure sends its TLS alert, with c.failure as the reason when
// verify_peer set one. Anything else sends ngtcp2's transport error.
void EndpointCore::on_conn_error(ConnState& c, int rv) {
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_default(&ccerr);
    switch (rv) {
        case NGTCP2_ERR_DRAINING:
            start_draining(c);
            return;
        case NGTCP2_ERR_IDLE_CLOSE:
            forget(c, CloseInfo{CloseInfo::By::Library, false, 0, "idle timeout"});
            return;
        case NGTCP2_ERR_HANDSHAKE_TIMEOUT: {
            // Tell the peer: a client that already finished its side would otherwise wait out its whole
            // idle timeout on a connection this side has given up.
            static constexpr std::string_view kWhy = "handshake timed out";
            ngtcp2_connection_close_error_set_transport_error(
                &ccerr, NGTCP2_NO_ERROR, reinterpret_cast<const std::uint8_t*>(kWhy.data()), kWhy.size());
            close_conn(c, {CloseInfo::By::Library, false, 0, std::string(kWhy)}, ccerr);
            return;
        }
        case NGTCP2_ERR_DROP_CONN:
        case NGTCP2_ERR_RETRY:
            forget(c, CloseInfo{CloseInfo::By::Library, false, 0, "connection dropped"});
            return;
        case NGTCP2_ERR_CRYPTO: {
            std::uint8_t alert = ngtcp2_conn_get_tls_alert(c.conn);
            ngtcp2_connection_close_error_set_transport_error_tls_alert(&ccerr, alert, nullptr, 0);
            std::string why = c.failure.empty() ? "TLS handshake failed: " + alert_text(alert) : c.failure;
            close_conn(c, {CloseInfo::By::Library, false, kCryptoErrorBase + alert, why}, ccerr);
            return;
        }
        default:
            ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, rv, nullptr, 0);
            close_conn(c, {CloseInfo::By::Library, false, ccerr.error_code, ngtcp2_strerror(rv)}, ccerr);
            return;
    }
}

// Entered when the peer closed. The peer's close error becomes close_info unless one is already
// recorded, and the connection lingers in Draining without sending.
void EndpointCore::start_draining(ConnState& c) {
    if (!c.open_or_handshaking()) return;
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_default(&ccerr);
    ngtcp2_conn_get_connection_close_error(c.conn, &ccerr);
    CloseInfo info{CloseInfo::By::Peer, ccerr.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION,
                   ccerr.error_code, std::string()};
    if (ccerr.reason != nullptr) {
        // ngtcp2 owns this memory only until the next call; copy it now.
        info.reason.assign(reinterpret_cast<const char*>(ccerr.reason),
                           std::min(ccerr.reasonlen, kMaxReason));
    }
    // A stateless reset replaces whatever close error ngtcp2 reports.
    if (c.stateless_reset) info = CloseInfo{CloseInfo::By::Peer, false, 0, "stateless reset"};
    if (!c.close_info) c.close_info = info;
    // Limits are given back as soon as the connection stops being open, before it lingers.
    release_limits(c);
    linger(c, Phase::Draining);
}

// Local close: records the first close_info, gives back limits, then writes and sends the
// CONNECTION_CLOSE. For a server whose peer's address is unproven, ngtcp2 may write nothing once
// the allowance is spent, so the close waits in unsent_close. With neither a close packet nor an
// unsent close the connection is forgotten at once; otherwise it lingers in Closing.
void EndpointCore::close_conn(ConnState& c, CloseInfo info, const ngtcp2_connection_close_error& ccerr) {
    if (!c.open_or_handshaking()) return;
    // The first cause wins; a later close does not overwrite why the connection ended.
    if (!c.close_info) c.close_info = std::move(info);
    release_limits(c);
    if (c.conn != nullptr && !write_close(c, ccerr) && c.server && !c.address_proven &&
        !ngtcp2_conn_is_in_closing_period(c.conn) && !ngtcp2_conn_is_in_draining_period(c.conn)) {
        // The allowance for this unproven address went on retransmissions: keep the close for the
        // packets still to come, which raise it again.
        std::string reason(reinterpret_cast<const char*>(ccerr.reason), ccerr.reason ? ccerr.reasonlen : 0);
        c.unsent_close = ConnState::UnsentClose{ccerr.type, ccerr.error_code, std::move(reason)};
    }
    if (c.close_packet.empty() && !c.unsent_close) {
        forget(c, std::nullopt);
        return;
    }
    linger(c, Phase::Closing);
}

void EndpointCore::linger(ConnState& c, Phase phase) {
    // The room for closing connections is their own: when it is full the one closest to its end goes
    // now (a late packet for it then gets a stateless reset), never a live connection or a new one.
    if (lingering_ >= options_.limits.max_connections) {
        std::shared_ptr<ConnState> first;
        for (const auto& other : conns_) {
            if (other->open_or_handshaking()) continue;
            if (!first || other->gone_at < first->gone_at) first = other;
        }
        if (first) forget(*first, std::nullopt);
    }
    ++lingering_;
    c.phase = phase;
    // Lingers for three bounded PTOs, the length QUIC uses for the closing and draining periods.
    c.gone_at = now_ts() + 3 * bounded_pto(c);
    notify_conn(c);
    arm_timer(c);
}

// Application close with `code` and a reason cut to kMaxReason bytes, recorded as local and
// application-level.
void EndpointCore::close_app(ConnState& c, std::uint64_t code, std::string_view reason) {
    reason = reason.substr(0, kMaxReason);
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_default(&ccerr);
    ngtcp2_connection_close_error_set_application_error(
        &ccerr, code, reinterpret_cast<const std::uint8_t*>(reason.data()), reason.size());
    close_conn(c, {CloseInfo::By::Local, true, code, std::string(reason)}, ccerr);
}

// Writes as many packets as ngtcp2 allows, taking stream data from sendq in order and sending them
// in batches of at most max_pkts. Stream-level errors move on to the next stream; any other error
// sends what was built, then ends the connection through on_conn_error. Afterwards, streams with
// nothing left leave sendq, and a flush cut short by the batch size is scheduled again.
void EndpointCore::flush(ConnState& c) {
    if (closed_ || !c.open_or_handshaking() || c.conn == nullptr) return;
    // Frames are rewritten only on client connections after the handshake, and only when the
    // option is set.
    bool rewrite = !c.server && options_.rewrite_sent_frames && ngtcp2_conn_get_handshake_completed(c.conn);
    RewriteScope scope(rewrite ? &options_.rewrite_sent_frames : nullptr);
    ngtcp2_tstamp ts = now_ts();
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    // Each packet goes into its own kPacketSlot-sized slice of txbuf_, so destlen never exceeds a
    // slot.
    std::size_t destlen =
        std::min<std::size_t>(ngtcp2_conn_get_path_max_tx_udp_payload_size(c.conn), kPacketSlot);
    std::size_t per_packet = std::max<std::size_t>(ngtcp2_conn_get_max_tx_udp_payload_size(c.conn), 1);
    // Example: a send quantum of 12000 with 1200-byte packets allows 10 packets, clamped to
    // 1..kSendBatch.
    std::size_t max_pkts =
        std::clamp<std::size_t>(ngtcp2_conn_get_send_quantum(c.conn) / per_packet, 1, kSendBatch);

    std::size_t lens[kSendBatch];
    ngtcp2_sockaddr_union to[kSendBatch];
    ngtcp2_socklen tolens[kSendBatch];
    std::size_t npkts = 0;
    std::size_t qi = 0;
    bool limited = false;
    for (;;) {
        StreamState* s = nullptr;
        // qi only moves forward, so a stream that blocks or empties is skipped for the rest of
        // this flush.
        while (qi < c.sendq.size()) {
            if (c.sendq[qi]->has_pending_send() && !c.sendq[qi]->closed) {
                s = c.sendq[qi].get();
                break;
            }
            ++qi;
        }
        ngtcp2_vec vec[2];
        std::size_t nvec = 0;
        // MORE lets ngtcp2 pack frames of several streams into one packet; it answers
        // NGTCP2_ERR_WRITE_MORE while room is left.
        std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
        // Stream id -1 with no data asks ngtcp2 for packets without stream data (ACKs, control
        // frames, retransmissions).
        std::int64_t sid = -1;
        if (s != nullptr) {
            sid = s->id;
            std::span<const std::uint8_t> pieces[2];
            nvec = s->sbuf.unsent_pieces(pieces);
            std::size_t total = 0;
            for (std::size_t i = 0; i < nvec; ++i) {
                vec[i] = {const_cast<std::uint8_t*>(pieces[i].data()), pieces[i].size()};
                total += pieces[i].size();
            }
            // FIN rides only with the last piece: when the pieces cover every unsent byte and the
            // writer asked to finish.
            if (s->fin_requested && total == s->sbuf.unsent()) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
        }
        std::uint8_t* dest = txbuf_.data() + npkts * kPacketSlot;
        ngtcp2_ssize ndatalen = -1;
        ngtcp2_ssize nwrite = ngtcp2_conn_writev_stream(c.conn, &ps.path, &pi, dest, destlen, &ndatalen,
                                                        flags, sid, nvec > 0 ? vec : nullptr, nvec, ts);
        if (nwrite < 0 && s != nullptr) {
            if (nwrite == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
                ++qi;  // flow control: the peer's credit will come with a later packet
                continue;
            }
            // The stream can no longer be written; writers are woken to see the error, and the
            // stream is skipped.
            if (nwrite == NGTCP2_ERR_STREAM_SHUT_WR || nwrite == NGTCP2_ERR_STREAM_NOT_FOUND) {
                s->write_shut = true;
                notify(c.send_space);
                ++qi;
                continue;
            }
            if (nwrite == NGTCP2_ERR_WRITE_MORE) {
                // ndatalen bytes went into the packet being built; nothing is sent yet, and the
                // loop adds more frames.
                s->sbuf.mark_sent(static_cast<std::size_t>(ndatalen));
                if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) != 0 && s->sbuf.unsent() == 0) s->fin_sent = true;
                // Without this step, a stream that made no progress would be offered again
                // forever.
                if (ndatalen == 0 && !s->fin_sent) ++qi;  // no progress on this stream: try the next
                continue;
            }
        }
        // Any error not handled above, with or without a stream: the packets already built are
        // sent before the connection closes.
        if (nwrite < 0) {
            send_packets(txbuf_.data(), lens, to, tolens, npkts);
            on_conn_error(c, static_cast<int>(nwrite));
            return;
        }
        if (ndatalen >= 0 && s != nullptr) {
            s->sbuf.mark_sent(static_cast<std::size_t>(ndatalen));
            if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) != 0 && s->sbuf.unsent() == 0) s->fin_sent = true;
        }
        if (nwrite == 0) break;  // nothing more now: congestion window, pacing or no data
        lens[npkts] = static_cast<std::size_t>(nwrite);
        // ngtcp2 picks the path of each packet; its remote address is kept for send_packets.
        std::memcpy(&to[npkts], ps.path.remote.addr, ps.path.remote.addrlen);
        tolens[npkts] = ps.path.remote.addrlen;
        // The batch is full; schedule_flush continues later.
        if (++npkts == max_pkts) {
            limited = true;
            break;
        }
    }
    send_packets(txbuf_.data(), lens, to, tolens, npkts);
    // Pacing before the handshake completes would use the initial 333 ms RTT guess and hold back the
    // client's Finished; only pace once real RTT samples exist.
    if (ngtcp2_conn_get_handshake_completed(c.conn)) ngtcp2_conn_update_pkt_tx_time(c.conn, ts);
    // queued is cleared for streams leaving the queue, so enqueue_send adds them again when new
    // data arrives.
    std::erase_if(c.sendq, [](const std::shared_ptr<StreamState>& st) {
        bool keep = st->has_pending_send() && !st->closed;
        if (!keep) st->queued = false;
        return !keep;
    });
    if (limited) schedule_flush(c);
    arm_timer(c);
}

void EndpointCore::enqueue_send(ConnState& c, const std::shared_ptr<StreamState>& s) {
    // queued keeps a stream in sendq at most once.
    if (s->queued) return;
    s->queued = true;
    c.sendq.push_back(s);
}

// Returns consumed bytes as window to both the stream and the connection. credited rises even
// after the connection stopped, so received - credited stays right for stop_reading.
void EndpointCore::credit(ConnState& c, StreamState& s, std::uint64_t bytes) {
    if (bytes == 0) return;
    s.credited += bytes;
    if (c.conn != nullptr && c.open_or_handshaking()) {
        ngtcp2_conn_extend_max_stream_offset(c.conn, s.id, bytes);
        ngtcp2_conn_extend_max_offset(c.conn, bytes);
    }
}

// For a read to the end whose limit passes the normal stream window, grants the extra at once: the
// limit, capped at kReadToEndWindow, minus kStreamWindowMax.
void EndpointCore::widen_for_read_to_end(ConnState& c, StreamState& s, std::size_t limit) {
    std::uint64_t wanted = std::min<std::uint64_t>(limit, kReadToEndWindow);
    if (wanted <= kStreamWindowMax || c.conn == nullptr || !c.open_or_handshaking() || s.read_shut) return;
    // Bytes arriving while the reader drains get their credit back at once, so the window granted here
    // stays open ahead of them until the end.
    ngtcp2_conn_extend_max_stream_offset(c.conn, s.id, wanted - kStreamWindowMax);
    ngtcp2_conn_extend_max_offset(c.conn, wanted - kStreamWindowMax);
}

// Gives up reading. The peer is told to stop sending (code 0) unless the stream closed or ended
// cleanly, all uncredited received bytes go back to the connection window, and buffers are freed.
// A repeated call only clears the buffers.
void EndpointCore::stop_reading(ConnState& c, StreamState& s) {
    if (!s.read_shut) {
        s.read_shut = true;
        // No STOP_SENDING once a FIN arrived without a reset: the peer has nothing more to send.
        if (c.conn != nullptr && c.open_or_handshaking() && !s.closed && !(s.fin_received && !s.reset_code)) {
            ngtcp2_conn_shutdown_stream_read(c.conn, s.id, 0);
        }
        // Bytes delivered but never to be read still hold connection credit.
        if (c.conn != nullptr && c.open_or_handshaking())
            ngtcp2_conn_extend_max_offset(c.conn, s.received - s.credited);
        s.credited = s.received;
        schedule_flush(c);
    }
    s.rbuf.clear();
    s.whole = std::string();
}

// The application released its handle. An unfinished write side is shut with code 0, and unless
// the end was delivered the read side is stopped too.
void EndpointCore::drop_stream_handle(ConnState& c, StreamState& s) {
    if (!s.closed && c.conn != nullptr && c.open_or_handshaking()) {
        if (!s.fin_requested && !s.write_shut) {
            ngtcp2_conn_shutdown_stream_write(c.conn, s.id, 0);
            s.write_shut = true;
            schedule_flush(c);
        }
    }
    if (!s.end_delivered) stop_reading(c, s);
}

// Aborts both directions with `code`, then frees buffers and returns credit as stop_reading does.
// Readers and writers are woken so they see the errors.
void EndpointCore::reset_stream(ConnState& c, StreamState& s, std::uint64_t code) {
    if (!s.closed && c.conn != nullptr && c.open_or_handshaking()) {
        if (!s.write_shut) ngtcp2_conn_shutdown_stream_write(c.conn, s.id, code);
        if (!s.read_shut && !(s.fin_received && !s.reset_code))
            ngtcp2_conn_shutdown_stream_read(c.conn, s.id, code);
        schedule_flush(c);
    }
    s.write_shut = true;
    s.read_shut = true;  // stop_reading below must not send a second STOP_SENDING
    if (c.conn != nullptr && c.open_or_handshaking())
        ngtcp2_conn_extend_max_offset(c.conn, s.received - s.credited);
    s.credited = s.received;
    s.rbuf.clear();
    s.whole = std::string();
    notify(s.readable);
    notify(c.send_space);
}

// Error for an operation on a gone connection: endpoint-closed first, else the recorded
// close_info, or "connection gone" when none was recorded. The CloseInfo is attached to the error.
Error EndpointCore::conn_error(const ConnState& c) const {
    if (closed_) return make_error(Errc::EndpointClosed, "endpoint closed");
    CloseInfo info =
        c.close_info ? *c.close_info : CloseInfo{CloseInfo::By::Library, false, 0, "connection gone"};
    Error e = make_error(Errc::ConnectionClosed, "connection " + info.describe());
    e.close = std::move(info);
    return e;
}

std::optional<Error> EndpointCore::write_error(const ConnState& c, const StreamState& s) const {
    // Order matters: a dead connection outranks a finished stream, which outranks a stopped one.
    if (closed_ || !c.open_or_handshaking()) return conn_error(c);
    if (s.fin_requested) return make_error(Errc::StreamFinished, "stream already finished");
    if (s.write_shut) {
        Error e = make_error(Errc::StreamStopped,
                             s.stop_code ? "peer stopped the stream with code " + std::to_string(*s.stop_code)
                                         : std::string("stream no longer writable"));
        e.stream_code = s.stop_code;
        return e;
    }
    return std::nullopt;
}

std::optional<Error> EndpointCore::read_error(const ConnState& c, const StreamState& s) const {
    // A reset is reported even after the connection ended, and a local read shutdown likewise
    // comes before the connection error.
    if (s.reset_code) {
        Error e =
            make_error(Errc::StreamReset, "peer reset the stream with code " + std::to_string(*s.reset_code));
        e.stream_code = s.reset_code;
        return e;
    }
    if (s.read_shut) return make_error(Errc::StreamFinished, "stream no longer readable");
    if (closed_ || !c.open_or_handshaking()) return conn_error(c);
    return std::nullopt;
}

}  // namespace harlune::p2p::detail
