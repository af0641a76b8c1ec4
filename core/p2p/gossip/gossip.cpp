/*
 * Runs the gossip protocol state over real connections on an asio executor. Every call into
 * GossipState goes through with_state, which holds the one mutex and then drains the actions the
 * state queued: frames go onto per-link queues, events go to subscriber queues, and dials, closes
 * and address-book updates run after the mutex is released. Each link has a reader (run_link) that
 * feeds bytes to the state and a writer (write_loop) that sends queued frames. timer_loop drives
 * the state's deadlines. Subscriptions hold the service alive and unsubscribe when destroyed;
 * close() stops everything and wakes the receivers.
 */
#include "core/p2p/gossip/gossip.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "core/p2p/gossip/event_queue.hpp"
#include "core/p2p/gossip/state.hpp"
#include "core/p2p/settings.hpp"

namespace harlune::gossip {

namespace asio = boost::asio;
using Signal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

namespace {

// Largest batch of queued frames handed to one stream write.
constexpr std::size_t kWriteBatchBytes = 64 * 1024;
// The timer task looks at the protocol's deadlines at least this often.
constexpr std::uint64_t kMaxTickGapMs = 250;
// Close code of gossip connections (the reason says why).
constexpr std::uint64_t kCloseCode = 0;

// too_many_topics maps to LimitReached and closed to EndpointClosed; every other error becomes
// InvalidArgument, carrying gossip_error_text.
p2p::Error to_error(GossipError e) {
    p2p::Errc code = p2p::Errc::InvalidArgument;
    if (e == GossipError::too_many_topics) code = p2p::Errc::LimitReached;
    if (e == GossipError::closed) code = p2p::Errc::EndpointClosed;
    return p2p::make_error(code, std::string(gossip_error_text(e)));
}

void notify(Signal& s) {
    // Capacity 1: a pending wake-up already covers this one.
    s.try_send(boost::system::error_code{});
}

}  // namespace

namespace detail {

// Shared by the sender and receiver handles of one topic. It is destroyed when the last handle
// goes, and that removes its raw pointer from subs_ under the mutex, which keeps that pointer
// valid while it is listed.
class Subscription {
  public:
    Subscription(std::shared_ptr<GossipService> svc, const TopicId& topic, std::size_t capacity,
                 const asio::any_io_executor& ex)
        : svc(std::move(svc)), topic(topic), queue(capacity), signal(ex, 1) {}
    ~Subscription();

    std::shared_ptr<GossipService> svc;
    const TopicId topic;
    EventQueue queue;     // guarded by the service mutex
    bool closed = false;  // guarded by the service mutex
    Signal signal;        // one pending wake-up of the receiver
};

class GossipService : public std::enable_shared_from_this<GossipService> {
  public:
    GossipService(asio::any_io_executor ex, p2p::Endpoint endpoint, GossipConfig cfg)
        : ex_(std::move(ex)),
          id_(endpoint.id()),
          cfg_(std::move(cfg)),
          epoch_(std::chrono::steady_clock::now()),
          state_(id_.bytes(), cfg_.protocol),
          endpoint_(std::move(endpoint)) {}

    // The node's own addresses are the configured advertise list. If that list is empty, the bound
    // local address is used, but only if it is a concrete host and port. The timer task captures
    // shared_from_this, so this must run on a service held by a shared_ptr, as Gossip::start does.
    void start() {
        std::vector<Addr> own = cfg_.advertise;
        if (own.empty()) {
            const auto local = endpoint_->local_address();
            if (!local.address().is_unspecified() && local.port() != 0)
                own.push_back(p2p::address_text(local));
        }
        {
            std::lock_guard g(mu_);
            state_.set_local_addrs(own);
        }
        asio::co_spawn(ex_, timer_loop(shared_from_this()), asio::detached);
    }

    const p2p::EndpointId& id() const { return id_; }

    p2p::Result<GossipTopic> subscribe(const TopicId& topic, std::span<const p2p::EndpointId> bootstrap) {
        std::vector<PeerId> ids;
        ids.reserve(bootstrap.size());
        for (const p2p::EndpointId& b : bootstrap) ids.push_back(b.bytes());
        // The subscription is built before locking. If join fails, it is destroyed on return, and
        // its unsubscribe finds nothing to remove.
        auto sub = std::make_shared<Subscription>(shared_from_this(), topic, cfg_.event_buffer, ex_);
        std::optional<GossipError> err;
        with_state([&] {
            if (closed_) {
                err = GossipError::closed;
                return;
            }
            err = state_.join(topic, ids, now_ms());
            if (!err) subs_[topic].push_back(sub.get());
        });
        if (err) return to_error(*err);
        return GossipTopic{GossipSender(sub), GossipReceiver(sub)};
    }

    // Only when the last subscription of a topic goes does the state quit that topic; once closed,
    // no quit is sent.
    void unsubscribe(Subscription* sub) {
        with_state([&] {
            auto it = subs_.find(sub->topic);
            if (it == subs_.end()) return;
            auto& v = it->second;
            auto pos = std::find(v.begin(), v.end(), sub);
            if (pos == v.end()) return;
            v.erase(pos);
            if (!v.empty()) return;
            subs_.erase(it);
            if (!closed_) (void)state_.quit(sub->topic, now_ms());
        });
    }

    p2p::Result<void> broadcast(const TopicId& topic, std::span<const std::uint8_t> message) {
        if (message.size() > kMaxMessageBytes) return to_error(GossipError::message_too_large);
        std::optional<GossipError> err;
        with_state([&] { err = closed_ ? GossipError::closed : state_.broadcast(topic, message, now_ms()); });
        if (err) return to_error(*err);
        return {};
    }

    // Pop under the lock, and wait only when nothing is queued. notify follows each push and the
    // signal holds one pending wake-up, so a push between unlocking and waiting is not lost. After
    // close, queued events still drain before nullopt.
    asio::awaitable<std::optional<GossipEvent>> next(Subscription& sub) {
        for (;;) {
            {
                std::lock_guard g(mu_);
                if (auto ev = sub.queue.pop()) co_return ev;
                if (sub.closed) co_return std::nullopt;
            }
            auto [ec] = co_await sub.signal.async_receive(asio::as_tuple(asio::use_awaitable));
            if (ec) co_return std::nullopt;
        }
    }

    // Inbound links: the peer opens the stream. An error is returned only when accepting the
    // stream fails; otherwise success comes once the link ends.
    asio::awaitable<p2p::Result<void>> accept(p2p::Connection conn) {
        auto stream = co_await conn.accept_bi();
        if (!stream) co_return stream.error();
        co_await run_link(shared_from_this(), conn, std::move(stream.value()), false);
        co_return p2p::Result<void>{};
    }

    // The links are copied out and closed after unlocking, because closing a connection calls out
    // of this layer. The timer task sees closed_ on its next turn and ends.
    void close() {
        std::vector<std::shared_ptr<LinkIo>> links;
        std::vector<Subscription*> subs;
        {
            std::lock_guard g(mu_);
            if (closed_) return;
            closed_ = true;
            // The endpoint's router holds this layer through handler(); letting go of the endpoint here
            // breaks that cycle.
            endpoint_.reset();
            for (auto& [id, l] : links_) links.push_back(l);
            links_.clear();
            for (auto& [t, v] : subs_) {
                for (Subscription* s : v) {
                    s->closed = true;
                    notify(s->signal);
                }
            }
        }
        for (auto& l : links) {
            l->wake.close();
            l->conn.close(kCloseCode, "gossip closed");
        }
    }

  private:
    struct LinkIo {
        LinkIo(const asio::any_io_executor& ex, p2p::Connection c, p2p::Stream s)
            : conn(std::move(c)), stream(std::move(s)), wake(ex, 1) {}
        LinkId id = 0;
        p2p::Connection conn;
        p2p::Stream stream;
        std::deque<Bytes> out;  // guarded by mu_
        // The total byte count of out, compared against max_link_queue_bytes before each frame is
        // queued.
        std::size_t out_bytes = 0;
        Signal wake;  // one pending wake-up of the writer; closed when the link ends
    };
    using Deferred = std::vector<std::function<void()>>;

    // The offset of 1 keeps the result at least 1, even at the epoch itself.
    std::uint64_t now_ms() const {
        auto d = std::chrono::steady_clock::now() - epoch_;
        return 1 +
               static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    }

    // Runs `f` on the protocol state under the mutex, carries out the actions it queued (queue pushes
    // under the mutex, so frames keep their order), then runs the effects that call out of this layer
    // (closing connections, the endpoint's address book, wake-ups, spawning dials) after unlocking.
    template <typename F>
    void with_state(F&& f) {
        Deferred deferred;
        {
            std::lock_guard g(mu_);
            f();
            carry_out_locked(deferred);
        }
        for (auto& fn : deferred) fn();
    }

    // Handling an action (dial_failed, link_down) can queue more actions in the state, so it loops
    // until take_actions comes back empty.
    void carry_out_locked(Deferred& deferred) {
        for (;;) {
            std::vector<GossipAction> actions = state_.take_actions();
            if (actions.empty()) return;
            for (GossipAction& a : actions) {
                if (auto* d = std::get_if<DialPeer>(&a)) {
                    auto id = p2p::endpoint_id_from_bytes(d->peer);
                    // A bad peer id or a closed service is reported as a failed dial at once; the
                    // loop then carries out whatever the state queues in reply.
                    if (!id || closed_) {
                        state_.dial_failed(d->peer, now_ms());
                        continue;
                    }
                    deferred.push_back([self = shared_from_this(), id = *id] {
                        asio::co_spawn(self->ex_, dial(self, id), asio::detached);
                    });
                } else if (auto* s = std::get_if<SendFrame>(&a)) {
                    auto it = links_.find(s->link);
                    if (it == links_.end()) continue;
                    std::shared_ptr<LinkIo> l = it->second;
                    // The frame is not partly queued: a link whose queue would pass the limit is
                    // dropped and reported down. For example, with a limit of 1,000,000, 990,000
                    // bytes already queued plus a 20,000-byte frame closes the link.
                    if (l->out_bytes + s->bytes.size() > cfg_.max_link_queue_bytes) {
                        links_.erase(it);
                        state_.link_down(l->id, now_ms());
                        deferred.push_back([l] {
                            l->wake.close();
                            l->conn.close(kCloseCode, "gossip send queue full");
                        });
                        continue;
                    }
                    l->out_bytes += s->bytes.size();
                    l->out.push_back(std::move(s->bytes));
                    // Many frames in one pass collapse into a single pending wake-up, because the
                    // signal holds only one.
                    deferred.push_back([l] { notify(l->wake); });
                } else if (auto* c = std::get_if<CloseLink>(&a)) {
                    auto it = links_.find(c->link);
                    if (it == links_.end()) continue;
                    std::shared_ptr<LinkIo> l = it->second;
                    links_.erase(it);
                    // The state has already forgotten this link, so no link_down is sent. Its
                    // reader then finds the link missing from links_ and skips link_down too.
                    deferred.push_back([l, reason = c->reason] {
                        l->wake.close();
                        l->conn.close(kCloseCode, reason);
                    });
                } else if (auto* la = std::get_if<LearnAddrs>(&a)) {
                    auto id = p2p::endpoint_id_from_bytes(la->peer);
                    auto source = p2p::endpoint_id_from_bytes(la->source);
                    // Hints with an invalid peer or source id are skipped, and so are all hints
                    // after close has released the endpoint. Addresses that fail to parse are
                    // dropped one by one.
                    if (!id || !source || !endpoint_) continue;
                    std::vector<asio::ip::udp::endpoint> eps;
                    for (const Addr& text : la->addrs) {
                        if (auto ep = p2p::parse_socket_address(text)) eps.push_back(*ep);
                    }
                    // Oldest first, so that the newest ends up the freshest entry of the address book.
                    std::reverse(eps.begin(), eps.end());
                    deferred.push_back([endpoint = *endpoint_, id = *id, source = *source, eps]() mutable {
                        for (const auto& ep : eps) endpoint.add_heard_address(source, id, ep);
                    });
                } else if (auto* e = std::get_if<DeliverEvent>(&a)) {
                    auto it = subs_.find(e->topic);
                    if (it == subs_.end()) continue;
                    for (Subscription* sub : it->second) {
                        // Each subscriber of the topic gets its own copy; a full queue drops that
                        // subscriber's oldest event.
                        sub->queue.push(e->event);
                        notify(sub->signal);
                    }
                }
            }
        }
    }

    // The endpoint is copied under the lock and dropped once connect returns, so a running link
    // does not keep it. Every failure path reports dial_failed, so the state never waits on a dial
    // that ended.
    static asio::awaitable<void> dial(std::shared_ptr<GossipService> self, p2p::EndpointId id) {
        std::optional<p2p::Endpoint> endpoint;
        {
            std::lock_guard g(self->mu_);
            endpoint = self->endpoint_;
        }
        if (!endpoint) {
            self->with_state([&] { self->state_.dial_failed(id.bytes(), self->now_ms()); });
            co_return;
        }
        auto conn = co_await endpoint->connect(id, std::string(kGossipAlpn));
        endpoint.reset();
        if (!conn) {
            self->with_state([&] { self->state_.dial_failed(id.bytes(), self->now_ms()); });
            co_return;
        }
        auto stream = co_await conn->open_bi();
        if (!stream) {
            conn->close(kCloseCode, "gossip stream refused");
            self->with_state([&] { self->state_.dial_failed(id.bytes(), self->now_ms()); });
            co_return;
        }
        co_await run_link(self, conn.value(), std::move(stream.value()), true);
    }

    // The link is registered with a fresh id and reported up with the peer's address, if that
    // address is concrete; registration is refused after close. Reading stops on error, end of
    // stream, or when the core has removed the link. link_down is sent only if the link is still
    // registered, so no link is reported down twice.
    static asio::awaitable<void> run_link(std::shared_ptr<GossipService> self, p2p::Connection conn,
                                          p2p::Stream stream, bool outbound) {
        conn.set_keep_alive(self->cfg_.keep_alive_ms);
        const PeerId peer = conn.remote_id().bytes();
        std::optional<Addr> observed;
        const auto remote = conn.remote_address();
        if (!remote.address().is_unspecified() && remote.port() != 0) observed = p2p::address_text(remote);

        auto link = std::make_shared<LinkIo>(self->ex_, conn, stream);
        bool up = false;
        self->with_state([&] {
            if (self->closed_) return;
            link->id = self->next_link_++;
            self->links_.emplace(link->id, link);
            up = true;
            self->state_.link_up(link->id, peer, outbound, observed, self->now_ms());
        });
        if (!up) {
            // A dial that completes after close still counts as failed for the state.
            if (outbound) self->with_state([&] { self->state_.dial_failed(peer, self->now_ms()); });
            conn.close(kCloseCode, "gossip closed");
            co_return;
        }
        asio::co_spawn(self->ex_, write_loop(self, link), asio::detached);

        for (;;) {
            auto r = co_await stream.read_some(self->cfg_.read_chunk_bytes);
            if (!r || r->empty()) break;
            bool known = false;
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(r->data());
            self->with_state([&] {
                if (!self->links_.contains(link->id)) return;
                known = true;
                self->state_.link_data(link->id, std::span(bytes, r->size()), self->now_ms());
            });
            // The core closed this link while the read was pending; its CloseLink or overflow
            // handling already closed the connection.
            if (!known) break;
        }
        self->with_state([&] {
            if (self->links_.erase(link->id) != 0) self->state_.link_down(link->id, self->now_ms());
        });
        // Closing wake makes the writer's pending receive fail, which ends write_loop.
        link->wake.close();
        conn.close(kCloseCode, "gossip link closed");
    }

    // Each wake-up drains the queue in batches. Whole frames are appended until a batch reaches
    // kWriteBatchBytes, so one batch can exceed it by less than one frame: frames of 40 KiB, 40
    // KiB and 10 KiB go out as 80 KiB, then 10 KiB. out_bytes drops when a frame leaves the queue,
    // before it is written.
    static asio::awaitable<void> write_loop(std::shared_ptr<GossipService> self,
                                            std::shared_ptr<LinkIo> link) {
        for (;;) {
            auto [ec] = co_await link->wake.async_receive(asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            for (;;) {
                Bytes batch;
                {
                    std::lock_guard g(self->mu_);
                    while (!link->out.empty() && batch.size() < kWriteBatchBytes) {
                        Bytes& f = link->out.front();
                        batch.insert(batch.end(), f.begin(), f.end());
                        link->out_bytes -= f.size();
                        link->out.pop_front();
                    }
                }
                if (batch.empty()) break;
                auto w = co_await link->stream.write_all(batch);
                if (!w) {
                    // The reader sees the connection end and reports the link down.
                    link->conn.close(kCloseCode, "gossip write failed");
                    co_return;
                }
            }
        }
    }

    // Sleeps until the state's next deadline or kMaxTickGapMs, whichever is sooner; a past
    // deadline gives 0. With now at 1000, a deadline of 1100 waits 100 ms and one of 900 waits 0.
    static asio::awaitable<void> timer_loop(std::shared_ptr<GossipService> self) {
        asio::steady_timer timer(self->ex_);
        for (;;) {
            std::uint64_t wait_ms = kMaxTickGapMs;
            {
                std::lock_guard g(self->mu_);
                if (self->closed_) co_return;
                const std::uint64_t now = self->now_ms();
                if (auto w = self->state_.next_wakeup_ms())
                    wait_ms = std::min(wait_ms, *w > now ? *w - now : 0);
            }
            timer.expires_after(std::chrono::milliseconds(wait_ms));
            co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
            bool stop = false;
            self->with_state([&] {
                stop = self->closed_;
                if (!stop) self->state_.tick(self->now_ms());
            });
            if (stop) co_return;
        }
    }

    friend class Subscription;

    asio::any_io_executor ex_;
    const p2p::EndpointId id_;
    const GossipConfig cfg_;
    const std::chrono::steady_clock::time_point epoch_;

    std::mutex mu_;
    GossipState state_;                                   // guarded by mu_
    std::optional<p2p::Endpoint> endpoint_;               // guarded by mu_; released by close()
    std::map<LinkId, std::shared_ptr<LinkIo>> links_;     // guarded by mu_
    std::map<TopicId, std::vector<Subscription*>> subs_;  // guarded by mu_
    // Ids start at 1 and only grow, so no registered link has the default id 0.
    LinkId next_link_ = 1;                                // guarded by mu_
    bool closed_ = false;                                 // guarded by mu_
};

// svc is still held here, so the service outlives this call.
Subscription::~Subscription() {
    svc->unsubscribe(this);
}

}  // namespace detail

// ---- handles ----

p2p::Result<void> GossipSender::broadcast(std::span<const std::uint8_t> message) const {
    return sub_->svc->broadcast(sub_->topic, message);
}

p2p::Result<void> GossipSender::broadcast(std::string_view message) const {
    // The string's characters are viewed as bytes in place, without a copy.
    return broadcast(std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
}

const TopicId& GossipSender::topic() const {
    return sub_->topic;
}

asio::awaitable<std::optional<GossipEvent>> GossipReceiver::next() {
    return sub_->svc->next(*sub_);
}

const TopicId& GossipReceiver::topic() const {
    return sub_->topic;
}

// The service must be created by make_shared, because start() calls shared_from_this.
Gossip Gossip::start(asio::any_io_executor executor, p2p::Endpoint endpoint, GossipConfig config) {
    auto svc =
        std::make_shared<detail::GossipService>(std::move(executor), std::move(endpoint), std::move(config));
    svc->start();
    return Gossip(std::move(svc));
}

p2p::ProtocolHandler Gossip::handler() const {
    // The handler keeps the service alive for as long as the endpoint's router holds it; close()
    // releases the endpoint to break that cycle.
    return [svc = svc_](p2p::Connection conn) { return svc->accept(std::move(conn)); };
}

p2p::Result<GossipTopic> Gossip::subscribe(const TopicId& topic, std::span<const p2p::EndpointId> bootstrap) {
    return svc_->subscribe(topic, bootstrap);
}

const p2p::EndpointId& Gossip::id() const {
    return svc_->id();
}

void Gossip::close() {
    svc_->close();
}

}  // namespace harlune::gossip
