// The public handles: each operation takes the endpoint lock, checks or changes the state, and
// suspends (outside the lock) on the wait slot of the condition it needs.
#include "core/p2p/endpoint.hpp"

#include <boost/asio/use_awaitable.hpp>
#include <set>

#include "core/p2p/endpoint_core.hpp"
#include "core/p2p/handles.hpp"

namespace harlune::p2p {

namespace asio = boost::asio;
using detail::EndpointCore;
using Guard = detail::EndpointCore::Guard;

// ---- Endpoint

Endpoint::Endpoint(std::shared_ptr<detail::EndpointCore> core) : core_(std::move(core)) {}

// Builds the set of ids whose addresses must survive eviction (privileged ids plus every hinted
// id), creates and starts the core, and hands back a handle whose pointer aims at the core while
// its ownership is the shared EndpointOwner.
Result<Endpoint> Endpoint::bind(asio::any_io_executor executor, const SecretKey& key,
                                EndpointOptions options) {
    // The peers the node cannot do without keep their addresses whatever strangers do.
    std::set<EndpointId> kept = options.limits.privileged;
    // A hinted peer is kept like a privileged one, so addresses heard from strangers never push
    // out the ones the configuration relies on.
    for (const AddressHint& hint : options.hints) kept.insert(hint.id);
    auto core = EndpointCore::create(std::move(executor), key, std::move(options));
    if (!core) return core.error();
    // The book must be in place before start(): from then on the receive loop handles datagrams
    // under the lock, and a book swapped in later would drop whatever had been written meanwhile.
    core.value()->address_book() = AddressBook(std::move(kept));  // nothing is recorded before start
    core.value()->start();
    // Aliasing constructor on the next line: the returned pointer shares ownership of `owner` but
    // points at the core it holds.
    auto owner = std::make_shared<detail::EndpointOwner>(core.value());
    // Every Endpoint copy shares `owner`; the last one to go closes the endpoint.
    return Endpoint(std::shared_ptr<EndpointCore>(owner, owner->core.get()));
}

const EndpointId& Endpoint::id() const {
    return core_->id();
}

asio::ip::udp::endpoint Endpoint::local_address() const {
    return core_->local_endpoint();
}

void Endpoint::add_heard_address(const EndpointId& source, const EndpointId& id,
                                 const asio::ip::udp::endpoint& address) {
    // The book is also reached from the receive path, so edits happen under the endpoint lock.
    Guard guard(*core_);
    core_->address_book().add_heard(source, id, address);
}

void Endpoint::close() {
    // The core takes the endpoint lock itself, so none is taken here.
    core_->close();
}

asio::awaitable<Result<Connection>> Endpoint::connect(EndpointId id, std::string alpn) {
    // The coroutine holds its own reference: the Endpoint it was called on may go away while it is
    // suspended.
    std::shared_ptr<EndpointCore> core = core_;
    // Rejected before any lock or allocation; kMaxAlpnSize bounds the length the TLS offer
    // carries.
    if (alpn.empty() || alpn.size() > detail::kMaxAlpnSize) {
        co_return make_error(Errc::InvalidArgument, "ALPN must have 1 to 31 bytes");
    }
    if (id == core->id())
        co_return make_error(Errc::InvalidArgument, "cannot connect to this endpoint's own id");
    // One Dial is shared by every attempt; notify_conn on any attempt bumps dial->slot, which
    // wakes this coroutine.
    auto dial = std::make_shared<detail::Dial>();
    std::vector<std::shared_ptr<detail::ConnState>> attempts;
    {
        Guard guard(*core);
        if (core->closed()) co_return make_error(Errc::EndpointClosed, "endpoint closed");
        // Hints, directory, proven and heard addresses, capped at kMaxDialAddresses, all read
        // under the lock.
        auto addresses = core->candidates(id);
        if (addresses.empty())
            co_return make_error(Errc::NoAddress, "no address known for endpoint " + id.to_text());
        std::optional<Error> last;
        // Every address is dialled at once. A refused attempt (wrong address family, connection
        // limit) leaves only its error; only the last error is kept for the message.
        for (const auto& address : addresses) {
            auto attempt = core->dial(id, alpn, address, dial);
            if (attempt) {
                attempts.push_back(attempt.value());
            } else {
                last = attempt.error();
            }
        }
        // Because `addresses` was non-empty and each dial failed, `last` is always set when this
        // branch runs.
        if (attempts.empty()) {
            co_return make_error(Errc::NoAddress,
                                 "no usable address for endpoint " + id.to_text() + ": " + last->message);
        }
    }
    // Each round inspects the attempts under the lock, records the slot generation and then
    // suspends outside the lock; notify bumps the generation on each change, so a change made
    // after the lock is released is not missed.
    for (;;) {
        std::uint64_t seen = 0;
        {
            Guard guard(*core);
            if (core->closed()) co_return make_error(Errc::EndpointClosed, "endpoint closed");
            std::shared_ptr<detail::ConnState> winner;
            bool pending = false;
            // The first established attempt in dial order wins, even if a later one also finished;
            // any attempt still handshaking means the outcome is not known yet.
            for (const auto& a : attempts) {
                if (a->established && !winner) {
                    winner = a;
                } else if (a->phase == detail::Phase::Handshaking) {
                    pending = true;
                }
            }
            if (winner) {
                // Losing attempts are closed with code 0 and an empty reason so they free their
                // connection slots.
                for (const auto& a : attempts) {
                    if (a != winner && a->open_or_handshaking()) core->close_app(*a, 0, "");
                }
                // A winner the peer closed right after the handshake is still returned: the close reaches
                // the caller, with its code and reason, on the first stream operation.
                co_return Connection(std::make_shared<detail::ConnOwner>(core, winner));
            }
            // No winner and nothing still handshaking: every attempt failed, timed out or was
            // closed.
            if (!pending) {
                // Prefer an attempt that got an answer (a refusal says more than a time-out).
                const detail::ConnState* best = attempts.front().get();
                // An attempt with a failure text always replaces `best`; a peer close replaces it
                // only while `best` has none. For attempts [time-out, peer close, failure "bad
                // key"], `best` moves to the peer close, then to "bad key".
                for (const auto& a : attempts) {
                    if (!a->failure.empty() || (a->close_info && a->close_info->by == CloseInfo::By::Peer &&
                                                best->failure.empty())) {
                        best = a.get();
                    }
                }
                // Failure text beats close description, which beats a plain time-out.
                std::string why = !best->failure.empty() ? best->failure
                                  : best->close_info     ? best->close_info->describe()
                                                         : std::string("no answer");
                co_return make_error(Errc::ConnectFailed, "cannot connect to " + id.to_text() + ": " + why);
            }
            seen = dial->slot.gen;
        }
        // A closed endpoint also notifies the slot, so this wait ends and the next round returns
        // EndpointClosed.
        co_await core->async_wait(dial->slot, seen, asio::use_awaitable);
    }
}

// ---- Connection

const EndpointId& Connection::remote_id() const {
    // For a dialled connection remote_id is set when dialling, to the id that was dialled.
    return *owner_->conn->remote_id;
}

const std::string& Connection::alpn() const {
    return owner_->conn->alpn;
}

asio::ip::udp::endpoint Connection::remote_address() const {
    // The peer address is stored as a raw sockaddr; it is copied into the asio endpoint, then
    // resize sets its length, telling IPv4 from IPv6.
    const auto& c = *owner_->conn;
    asio::ip::udp::endpoint address;
    std::memcpy(address.data(), &c.remote, c.remote_len);
    address.resize(c.remote_len);
    return address;
}

asio::awaitable<Result<Stream>> Connection::open_bi() {
    // The owner copy keeps connection and core alive across the suspensions below.
    auto owner = owner_;
    auto& core = *owner->core;
    auto& c = *owner->conn;
    for (;;) {
        std::uint64_t seen = 0;
        {
            Guard guard(core);
            // conn_error turns the connection's close state into the error the caller sees.
            if (core.closed() || !c.open_or_handshaking()) co_return core.conn_error(c);
            std::int64_t sid = -1;
            // NGTCP2_ERR_STREAM_ID_BLOCKED means the peer's stream limit is used up; the loop then
            // waits on the connection's events until the peer raises it or the connection ends.
            int rv = ngtcp2_conn_open_bidi_stream(c.conn, &sid, nullptr);
            if (rv == 0) {
                auto s = std::make_shared<detail::StreamState>(sid);
                // Registering the stream lets incoming data reach it and lets forget and
                // notify_conn close and wake it.
                c.streams.emplace(sid, s);
                co_return Stream(std::make_shared<detail::StreamOwner>(owner, s));
            }
            if (rv != NGTCP2_ERR_STREAM_ID_BLOCKED) {
                co_return make_error(Errc::LimitReached,
                                     std::string("cannot open a stream: ") + ngtcp2_strerror(rv));
            }
            seen = c.events.gen;
        }
        co_await core.async_wait(c.events, seen, asio::use_awaitable);
    }
}

std::uint64_t Connection::streams_left() const {
    Guard guard(*owner_->core);
    const auto& c = *owner_->conn;
    // conn is null once the connection is forgotten, so a closed connection reports no streams
    // left instead of touching freed state.
    if (c.conn == nullptr || !c.open_or_handshaking()) return 0;
    return ngtcp2_conn_get_streams_bidi_left(c.conn);
}

asio::awaitable<Result<Stream>> Connection::accept_bi() {
    auto owner = owner_;
    auto& core = *owner->core;
    auto& c = *owner->conn;
    for (;;) {
        std::uint64_t seen = 0;
        {
            Guard guard(core);
            // Queued streams are handed out before the closed check, so streams the peer opened
            // before closing are still delivered.
            if (!c.incoming.empty()) {
                auto s = c.incoming.front();
                c.incoming.pop_front();
                co_return Stream(std::make_shared<detail::StreamOwner>(owner, s));
            }
            if (core.closed() || !c.open_or_handshaking()) co_return core.conn_error(c);
            seen = c.events.gen;
        }
        co_await core.async_wait(c.events, seen, asio::use_awaitable);
    }
}

void Connection::close(std::uint64_t code, std::string_view reason) {
    Guard guard(*owner_->core);
    owner_->core->close_app(*owner_->conn, code, reason);
}

asio::awaitable<CloseInfo> Connection::closed() {
    auto owner = owner_;
    auto& core = *owner->core;
    auto& c = *owner->conn;
    for (;;) {
        std::uint64_t seen = 0;
        {
            Guard guard(core);
            // A close that is recorded wins over an endpoint shutdown, so the caller learns the
            // real code and reason.
            if (!c.open_or_handshaking() && c.close_info) co_return *c.close_info;
            if (core.closed()) co_return CloseInfo{CloseInfo::By::Library, false, 0, "endpoint closed"};
            seen = c.events.gen;
        }
        co_await core.async_wait(c.events, seen, asio::use_awaitable);
    }
}

void Connection::set_keep_alive(std::uint32_t interval_ms) {
    Guard guard(*owner_->core);
    auto& c = *owner_->conn;
    if (c.conn == nullptr || !c.open_or_handshaking()) return;
    // 0 turns keep-alive off with an infinite timeout; otherwise milliseconds are scaled to
    // ngtcp2's nanosecond units, e.g. 15000 ms becomes 15000 * NGTCP2_MILLISECONDS.
    ngtcp2_conn_set_keep_alive_timeout(
        c.conn,
        interval_ms == 0 ? UINT64_MAX : static_cast<ngtcp2_duration>(interval_ms) * NGTCP2_MILLISECONDS);
    // A shorter keep-alive can bring the next expiry forward; arm_timer only moves the timer
    // earlier.
    owner_->core->arm_timer(c);
}

// ---- Stream

std::int64_t Stream::id() const {
    return owner_->stream->id;
}

asio::awaitable<Result<void>> Stream::write_all(std::string_view data, std::size_t held_max) {
    return write_all(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()),
        held_max);
}

asio::awaitable<Result<void>> Stream::write_all(std::span<const std::uint8_t> data, std::size_t held_max) {
    // held_max 0 is raised to 1 so a write can always make progress; SIZE_MAX leaves the cap at
    // kConnSendBuffer.
    const std::size_t cap = std::min(detail::kConnSendBuffer, std::max<std::size_t>(held_max, 1));
    auto owner = owner_;
    auto& core = *owner->conn->core;
    auto& c = *owner->conn->conn;
    auto& s = owner->stream;
    for (;;) {
        std::uint64_t seen = 0;
        {
            Guard guard(core);
            // Checked on every round, so a stream reset or a connection closed mid-write ends the
            // write with that error.
            if (auto e = core.write_error(c, *s)) co_return *e;
            if (data.empty()) co_return Result<void>{};
            // send_held counts unacknowledged bytes of every stream on the connection, so the cap
            // bounds the whole connection. With cap 4096 and 3000 held, 1096 bytes of a 5000-byte
            // write are queued, then the loop waits on send_space.
            std::size_t room = cap > c.send_held ? cap - c.send_held : 0;
            std::size_t n = std::min(room, data.size());
            if (n > 0) {
                s->sbuf.append(data.first(n));
                c.send_held += n;
                data = data.subspan(n);
                // The stream is queued and a flush is posted instead of sending here, so several
                // writes before the flush runs leave in shared packets.
                core.enqueue_send(c, s);
                core.schedule_flush(c);
                if (data.empty()) co_return Result<void>{};
            }
            seen = c.send_space.gen;
        }
        co_await core.async_wait(c.send_space, seen, asio::use_awaitable);
    }
}

Result<void> Stream::finish() {
    auto& core = *owner_->conn->core;
    auto& c = *owner_->conn->conn;
    auto& s = owner_->stream;
    Guard guard(core);
    if (auto e = core.write_error(c, *s)) return *e;
    // The FIN goes out after the bytes already in sbuf; later writes fail in write_error.
    s->fin_requested = true;
    core.enqueue_send(c, s);
    core.schedule_flush(c);
    return {};
}

asio::awaitable<Result<std::string>> Stream::read_to_end(std::size_t limit) {
    auto owner = owner_;
    auto& core = *owner->conn->core;
    auto& c = *owner->conn->conn;
    auto& s = *owner->stream;
    {
        Guard guard(core);
        // A stream can be read to its end only once.
        if (s.end_delivered) co_return make_error(Errc::StreamFinished, "stream already read to the end");
        // draining blocks read_some from taking bytes while the whole body is being gathered.
        s.draining = true;
        s.read_limit = limit;
        if (!s.read_shut) {
            // Everything received but not yet credited is credited now, and the window is widened
            // toward `limit`, so the peer can send the rest without waiting for reads.
            core.credit(c, s, s.received - s.credited);
            core.widen_for_read_to_end(c, s, limit);
            core.schedule_flush(c);
        }
        // Bytes already buffered beyond the limit are flagged here, and the error is raised in the
        // loop after reading stops.
        if (s.unread() > limit) {
            s.limit_exceeded = true;
        } else {
            // The reservation is capped by kWholeReserve so a large limit alone does not allocate
            // that much.
            s.whole.reserve(std::min(limit, detail::kWholeReserve));
            s.whole += s.rbuf.take_all();
        }
    }
    for (;;) {
        std::uint64_t seen = 0;
        {
            Guard guard(core);
            // stop_reading asks the peer to stop sending before the error is returned.
            if (s.limit_exceeded && !s.read_shut) {
                core.stop_reading(c, s);
                co_return make_error(Errc::ReadLimitExceeded, "stream carried more than the read limit of " +
                                                                  std::to_string(limit) + " bytes");
            }
            if (s.fin_received && !s.reset_code && !s.read_shut) {
                // The moved-from string is reassigned so `whole` is left empty in a known state.
                std::string all = std::move(s.whole);
                s.whole = std::string();
                s.end_delivered = true;
                co_return all;
            }
            if (auto e = core.read_error(c, s)) co_return *e;
            seen = s.readable.gen;
        }
        co_await core.async_wait(s.readable, seen, asio::use_awaitable);
    }
}

asio::awaitable<Result<std::string>> Stream::read_some(std::size_t max_bytes) {
    auto owner = owner_;
    auto& core = *owner->conn->core;
    auto& c = *owner->conn->conn;
    auto& s = *owner->stream;
    // Zero is refused before the loop: otherwise an empty result could not be told apart from end
    // of stream.
    if (max_bytes == 0)
        co_return make_error(Errc::InvalidArgument, "read_some needs room for at least one byte");
    for (;;) {
        std::uint64_t seen = 0;
        {
            Guard guard(core);
            if (s.draining) co_return make_error(Errc::InvalidArgument, "stream is being read to the end");
            // Credit is given for exactly the bytes taken, so the peer's window opens by what the
            // reader consumed.
            if (s.unread() > 0 && !s.read_shut) {
                std::string out = s.rbuf.take(max_bytes);
                core.credit(c, s, out.size());
                core.schedule_flush(c);
                co_return out;
            }
            // The end of stream is reported as an empty string only after every buffered byte was
            // taken.
            if (s.fin_received && !s.reset_code && !s.read_shut) {
                s.end_delivered = true;
                co_return std::string();
            }
            if (auto e = core.read_error(c, s)) co_return *e;
            seen = s.readable.gen;
        }
        co_await core.async_wait(s.readable, seen, asio::use_awaitable);
    }
}

void Stream::widen_receive_window(std::size_t bytes) {
    auto& core = *owner_->conn->core;
    auto& c = *owner_->conn->conn;
    Guard guard(core);
    // Uses the same widening as read_to_end, here without the draining mode, so read_some still
    // works.
    core.widen_for_read_to_end(c, *owner_->stream, bytes);
    core.schedule_flush(c);
}

void Stream::reset(std::uint64_t code) {
    auto& core = *owner_->conn->core;
    Guard guard(core);
    // reset_stream both resets the sending side and asks the peer to stop, per the header.
    core.reset_stream(*owner_->conn->conn, *owner_->stream, code);
}

}  // namespace harlune::p2p
