/*
 * Runs the gossip protocol as a state machine without I/O. The application calls join, quit and
 * broadcast, the transport reports link_up, link_data, link_down, dial_failed and tick, and each
 * call updates maps and queues GossipAction values that take_actions hands back in order. Per
 * topic it keeps neighbours, passive candidates, bootstrap ids and a SeenCache; per peer its
 * links, dial and back-off state and addresses; per link a frame reader and token buckets; per
 * observed host a shared budget. Most calls end in plan(), which dials or joins toward the
 * membership targets and retires idle links and unreferenced peers.
 */
#include "core/p2p/gossip/state.hpp"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "core/p2p/gossip/backoff.hpp"
#include "core/p2p/gossip/message_id.hpp"

namespace harlune::gossip {
namespace {

// A passive peer that failed this many times in a row is forgotten (bootstrap peers never are).
constexpr std::uint32_t kPassiveGiveUpFailures = 4;

// Linear search; the vectors it is used on are capped by options or kMaxAddrs.
template <typename V, typename T>
bool has(const V& v, const T& x) {
    return std::find(v.begin(), v.end(), x) != v.end();
}
template <typename V, typename T>
void erase_value(V& v, const T& x) {
    // Erase-remove drops every equal element, not just the first.
    v.erase(std::remove(v.begin(), v.end(), x), v.end());
}

}  // namespace

GossipState::GossipState(const PeerId& self, const GossipOptions& options)
    : self_(self), opt_(options), rng_(options.seed) {
    // Clamped so later code can rely on it: max_active of at least one keeps the modulo in
    // add_active off zero, min_active never exceeds max_active, and at least one link per peer
    // survives link_up's eviction.
    opt_.max_active = std::max<std::size_t>(opt_.max_active, 1);
    opt_.min_active = std::min(opt_.min_active, opt_.max_active);
    opt_.max_links_per_peer = std::max<std::size_t>(opt_.max_links_per_peer, 1);
}

// Keeps at most kMaxAddrs valid, distinct addresses in the given order; these are what every JOIN
// carries.
void GossipState::set_local_addrs(const std::vector<Addr>& addrs) {
    local_addrs_.clear();
    for (const Addr& a : addrs) {
        if (local_addrs_.size() == kMaxAddrs) break;
        if (addr_is_valid(a) && !has(local_addrs_, a)) local_addrs_.push_back(a);
    }
}

void GossipState::advance(std::uint64_t now_ms) {
    // A smaller now_ms leaves the clock where it was, so differences such as lived_ms in drop_link
    // never underflow.
    now_ms_ = std::max(now_ms_, now_ms);
}

std::vector<GossipAction> GossipState::take_actions() {
    // Swapping hands over every queued action in production order and leaves the queue empty for
    // the next call.
    std::vector<GossipAction> out;
    out.swap(actions_);
    return out;
}

std::vector<PeerId> GossipState::neighbours(const TopicId& topic) const {
    auto it = topics_.find(topic);
    return it == topics_.end() ? std::vector<PeerId>{} : it->second.active;
}

std::vector<PeerId> GossipState::passive_peers(const TopicId& topic) const {
    auto it = topics_.find(topic);
    return it == topics_.end() ? std::vector<PeerId>{} : it->second.passive;
}

// ---- application calls ----

std::optional<GossipError> GossipState::join(const TopicId& topic, std::span<const PeerId> bootstrap,
                                             std::uint64_t now_ms) {
    advance(now_ms);
    auto it = topics_.find(topic);
    if (it == topics_.end()) {
        // The limit applies only to new topics, so subscribing again to a held topic never fails;
        // a new topic's first shuffle is one interval away.
        if (topics_.size() >= opt_.max_topics) return GossipError::too_many_topics;
        it = topics_.try_emplace(topic, opt_.seen_capacity, opt_.seen_ttl_ms).first;
        it->second.next_shuffle_ms = now_ms_ + opt_.shuffle_interval_ms;
    }
    Topic& t = it->second;
    // Bootstrap ids form a deduplicated list without self, capped at max_bootstrap; e.g. with 60
    // kept and 10 new distinct ids under the default 64, only the first 4 are added.
    for (const PeerId& b : bootstrap) {
        if (t.bootstrap.size() >= opt_.max_bootstrap) break;
        if (b != self_ && !has(t.bootstrap, b)) t.bootstrap.push_back(b);
    }
    // Turns the new bootstrap ids into dials or JOINs at once, so the caller never waits on the
    // network.
    plan();
    return std::nullopt;
}

std::optional<GossipError> GossipState::quit(const TopicId& topic, std::uint64_t now_ms) {
    advance(now_ms);
    auto it = topics_.find(topic);
    if (it == topics_.end()) return GossipError::not_subscribed;
    // LEAVE goes out before the topic is erased, while its neighbour list still exists.
    for (const PeerId& p : it->second.active) send(p, LeaveFrame{topic});
    topics_.erase(it);
    // Pending joins for the topic are forgotten, so a link that comes up later does not announce
    // it should the topic be joined again meanwhile.
    for (auto& [id, pr] : peers_) pr.join_wanted.erase(topic);
    plan();
    return std::nullopt;
}

std::optional<GossipError> GossipState::broadcast(const TopicId& topic, std::span<const std::uint8_t> payload,
                                                  std::uint64_t now_ms) {
    advance(now_ms);
    if (payload.size() > kMaxMessageBytes) return GossipError::message_too_large;
    auto it = topics_.find(topic);
    if (it == topics_.end()) return GossipError::not_subscribed;
    MessageFrame f;
    f.topic = topic;
    f.origin = self_;
    // Each nonce byte is the low byte of one draw from the seeded generator, so equal seeds give
    // equal nonces; the id still differs whenever the payload does.
    for (auto& b : f.nonce) b = static_cast<std::uint8_t>(rng_());
    f.hops = 0;
    f.payload.assign(payload.begin(), payload.end());
    // Recording the own id first makes copies that come back through the overlay fail the seen
    // check in on_message; the node's own broadcast is never delivered to its subscribers.
    it->second.seen.insert(message_id(f.topic, f.origin, f.nonce, f.payload), now_ms_);
    const Frame frame{std::move(f)};
    // Only current neighbours get it; with none active the message goes nowhere and the call still
    // succeeds.
    for (const PeerId& p : it->second.active) send(p, frame);
    return std::nullopt;
}

// ---- transport reports ----

void GossipState::link_up(LinkId link, const PeerId& peer, bool outbound, const std::optional<Addr>& observed,
                          std::uint64_t now_ms) {
    advance(now_ms);
    if (links_.contains(link)) std::abort();  // the shell never reuses a link id
    // An outbound link ends the dial, clearing dialing even when the link is refused below.
    if (outbound) {
        auto pit = peers_.find(peer);
        if (pit != peers_.end()) pit->second.dialing = false;
    }
    if (peer == self_) {
        actions_.push_back(CloseLink{link, "link to self"});
        return;
    }
    // At the link cap the link is refused; an outbound one counts as a failed dial, so the peer
    // backs off instead of being redialled at once.
    if (links_.size() >= opt_.max_links) {
        actions_.push_back(CloseLink{link, "too many links"});
        if (outbound) fail_peer(peer, peers_[peer]);
        plan();
        return;
    }
    Peer& pr = peers_[peer];
    pr.links.push_back(link);
    // The host from addr_host keys one budget shared by every link from that address; a link
    // without a valid observed address has no host budget and is limited by its own bucket alone.
    std::optional<std::string> host;
    if (observed && addr_is_valid(*observed)) {
        host = addr_host(*observed);
        ++host_budget(*host).links;
    }
    links_.emplace(link, Link{peer, FrameReader{}, now_ms_,
                              TokenBucket(opt_.link_frames_per_s, opt_.link_frame_burst, now_ms_), host,
                              TokenBucket(opt_.link_own_frames_per_s, opt_.link_own_frame_burst, now_ms_)});
    // The new link sits at the back, so eviction never drops it; with the default two per peer a
    // third link closes the first.
    if (pr.links.size() > opt_.max_links_per_peer) {
        // After a restart of the peer the oldest link is the stale one.
        LinkId oldest = pr.links.front();
        pr.links.erase(pr.links.begin());
        forget_link(links_.find(oldest));
        actions_.push_back(CloseLink{oldest, "replaced by a newer link"});
    }
    // The address the transport saw is first-hand, since the peer is given as its own source.
    if (observed && addr_is_valid(*observed)) learn_addrs(peer, {*observed}, peer);
    // (Re)announce every topic on which the peer is or should become a neighbour. JOIN is idempotent, so
    // a peer that restarted learns about us again while one that did not ignores the repeat.
    std::set<TopicId> wanted;
    // join_wanted is swapped out so the topics a dial was for are announced once; those that
    // filled up meanwhile are skipped rather than forcing an eviction.
    wanted.swap(pr.join_wanted);
    for (auto& [id, t] : topics_) {
        if (has(t.active, peer) || (wanted.contains(id) && t.active.size() < opt_.max_active)) {
            send_join(id, t, peer);
        }
    }
    plan();
}

void GossipState::link_data(LinkId link, std::span<const std::uint8_t> bytes, std::uint64_t now_ms) {
    advance(now_ms);
    auto it = links_.find(link);
    if (it == links_.end()) return;
    // The buffer may now hold several frames or only part of one; the loop decodes until the
    // reader has no whole frame.
    it->second.reader.push(bytes);
    bool membership_changed = false;
    for (;;) {
        it = links_.find(link);  // handlers may drop links (eviction of the oldest never drops this one)
        if (it == links_.end()) break;
        std::optional<DecodeResult> r = it->second.reader.next();
        if (!r) break;
        // A malformed frame closes the link and counts as a failure, so the peer backs off; bytes
        // still buffered go with the link.
        if (const FrameError* e = std::get_if<FrameError>(&*r)) {
            actions_.push_back(CloseLink{link, frame_error_text(*e)});
            drop_link(link, true);
            membership_changed = true;
            break;
        }
        Link& l = it->second;
        // The link's own rate first, so a frame the link may not bring costs its host nothing.
        if (!l.frames.take(now_ms_) ||
            (l.host && !hosts_.at(*l.host).frames.take(now_ms_) && !l.own.take(now_ms_))) {
            ++frames_dropped_;
            continue;
        }
        Frame frame = std::get<Frame>(std::move(*r));
        // Only MESSAGE frames leave membership alone, so any other frame makes plan() run once
        // after the loop.
        if (!std::holds_alternative<MessageFrame>(frame)) membership_changed = true;
        on_frame(link, it->second.peer, std::move(frame));
    }
    if (membership_changed) plan();
}

void GossipState::link_down(LinkId link, std::uint64_t now_ms) {
    advance(now_ms);
    // A link already forgotten by an idle close, an eviction or a frame error is ignored; any
    // other loss counts as a failure.
    if (!links_.contains(link)) return;
    drop_link(link, true);
    plan();
}

void GossipState::dial_failed(const PeerId& peer, std::uint64_t now_ms) {
    advance(now_ms);
    auto it = peers_.find(peer);
    if (it == peers_.end()) return;
    Peer& pr = it->second;
    pr.dialing = false;
    // The failure counts only when no link came up meanwhile, e.g. an inbound one; queued joins
    // are dropped and plan() may pick the peer again once its retry time has passed.
    if (pr.links.empty()) {
        pr.join_wanted.clear();
        fail_peer(peer, pr);
    }
    plan();
}

void GossipState::tick(std::uint64_t now_ms) {
    advance(now_ms);
    for (auto& [id, t] : topics_) {
        // Each topic shuffles on its own schedule; a topic without neighbours only reschedules.
        if (now_ms_ < t.next_shuffle_ms) continue;
        t.next_shuffle_ms = now_ms_ + opt_.shuffle_interval_ms;
        if (t.active.empty()) continue;
        const PeerId target = t.active[rng_() % t.active.size()];
        // The sample may mix active and passive peers and never includes the target itself.
        NeighboursFrame f = sample_hints(id, t, target, true);
        if (!f.peers.empty()) send(target, f);
    }
    plan();
}

std::optional<std::uint64_t> GossipState::next_wakeup_ms() const {
    // Earliest time worth a tick: a topic's next shuffle, a retry still in the future, or the end
    // of a link's idle grace; empty when nothing is scheduled.
    std::optional<std::uint64_t> best;
    auto consider = [&best](std::uint64_t t) {
        if (!best || t < *best) best = t;
    };
    for (const auto& [id, t] : topics_) consider(t.next_shuffle_ms);
    for (const auto& [id, pr] : peers_) {
        if (pr.retry_at_ms > now_ms_) consider(pr.retry_at_ms);
        if (pr.idle_since_ms) consider(*pr.idle_since_ms + opt_.idle_link_ms);
    }
    return best;
}

// ---- frames ----

void GossipState::on_frame(LinkId link, const PeerId& from, Frame&& frame) {
    // Anything that is not JOIN, LEAVE or NEIGHBOURS is handled as MESSAGE.
    std::visit(
        [&](auto&& f) {
            using T = std::decay_t<decltype(f)>;
            if constexpr (std::is_same_v<T, JoinFrame>) {
                on_join(link, from, std::move(f));
            } else if constexpr (std::is_same_v<T, LeaveFrame>) {
                on_leave(from, f);
            } else if constexpr (std::is_same_v<T, NeighboursFrame>) {
                on_neighbours(from, std::move(f));
            } else {
                on_message(link, from, std::move(f));
            }
        },
        std::move(frame));
}

void GossipState::on_join(LinkId link, const PeerId& from, JoinFrame&& f) {
    // A JOIN's addresses are the peer's own word about itself and are learnt even for a topic not
    // held.
    learn_addrs(from, f.addrs, from);
    auto it = topics_.find(f.topic);
    if (it == topics_.end()) {
        // Answered with LEAVE on the link the JOIN came in on.
        send_on(link, LeaveFrame{f.topic});
        return;
    }
    Topic& t = it->second;
    if (has(t.active, from)) return;
    // Accepting may evict a random neighbour when full; the joiner then gets up to kMaxHints of
    // the other active neighbours, no passive ones.
    add_active(f.topic, t, from);
    NeighboursFrame hints = sample_hints(f.topic, t, from, false);
    if (!hints.peers.empty()) send(from, hints);
}

void GossipState::on_leave(const PeerId& from, const LeaveFrame& f) {
    auto it = topics_.find(f.topic);
    // A LEAVE from a peer that is not an active neighbour of the topic is ignored; otherwise
    // remove_active turns it into a passive candidate.
    if (it == topics_.end() || !has(it->second.active, from)) return;
    remove_active(f.topic, it->second, from);
    // Not joining again at once keeps a full peer and a bootstrapping one from evicting each other in a loop.
    Peer& pr = peers_[from];
    // With defaults a first LEAVE delays rejoining that peer by 500 ms plus jitter, a second by
    // 1000 ms, doubling up to 30 s.
    ++pr.failures;
    pr.retry_at_ms =
        now_ms_ + backoff_delay_ms(pr.failures, opt_.backoff_initial_ms, opt_.backoff_max_ms, rng_);
}

void GossipState::on_neighbours(const PeerId& from, NeighboursFrame&& f) {
    auto it = topics_.find(f.topic);
    // Hints are taken only from active neighbours of that topic.
    if (it == topics_.end() || !has(it->second.active, from)) return;
    for (PeerHint& h : f.peers) {
        if (h.id == self_) continue;
        add_passive(it->second, h.id);
        // add_passive may have refused the peer; only a peer with a record gets addresses.
        if (peers_.contains(h.id) && !h.addrs.empty()) learn_addrs(h.id, h.addrs, from);
    }
}

void GossipState::on_message(LinkId link, const PeerId& from, MessageFrame&& f) {
    auto it = topics_.find(f.topic);
    if (it == topics_.end()) return;
    Topic& t = it->second;
    // A false insert means the id was seen within the ttl window, so each message is handled once
    // there.
    if (!t.seen.insert(message_id(f.topic, f.origin, f.nonce, f.payload), now_ms_)) return;
    // A frame that arrives with hops at max_hops is delivered but not forwarded; with max_hops 32
    // a message travels at most 33 links from its origin.
    const bool forward = f.hops < opt_.max_hops;
    if (forward) {
        MessageFrame fwd{f.topic, f.origin, f.nonce, static_cast<std::uint8_t>(f.hops + 1), f.payload};
        const Frame frame{std::move(fwd)};
        for (const PeerId& p : t.active) {
            // Never sent back to the neighbour it came from or to its origin.
            if (p != from && p != f.origin) send(p, frame);
        }
    }
    // The link is still present, since only sends were queued after link_data found it; an unknown
    // host is passed on as an empty string.
    const auto& host = links_.at(link).host;
    deliver(f.topic, Received{std::move(f.payload), from, host.value_or(std::string())});
}

// ---- membership ----

void GossipState::plan() {
    for (auto& [id, t] : topics_) {
        // Bootstrap ids are tried in order until the topic is full; want_join skips those still
        // backing off.
        for (const PeerId& b : t.bootstrap) {
            if (t.active.size() >= opt_.max_active) break;
            if (!has(t.active, b)) want_join(id, t, b);
        }
        // Passive peers are drawn on only below min_active, and joins still pending count toward
        // it.
        if (t.active.size() >= opt_.min_active) continue;
        std::size_t pending = 0;
        std::vector<PeerId> ready;
        for (const PeerId& p : t.passive) {
            const Peer& pr = peers_.at(p);
            if (pr.join_wanted.contains(id)) {
                ++pending;
            } else if (!pr.dialing && pr.retry_at_ms <= now_ms_) {
                ready.push_back(p);
            }
        }
        const std::size_t have = t.active.size() + pending;
        if (have >= opt_.min_active) continue;
        std::vector<PeerId> pick;
        // E.g. min_active 3 with one neighbour and one pending join gives have 2, so one ready
        // passive peer is picked at random; std::sample takes fewer when fewer are ready.
        std::sample(ready.begin(), ready.end(), std::back_inserter(pick), opt_.min_active - have, rng_);
        for (const PeerId& p : pick) want_join(id, t, p);
    }

    // Close links that no topic needs any more, after a grace period for frames still in flight; forget
    // peers nothing refers to.
    std::set<PeerId> referenced;
    for (const auto& [id, t] : topics_) {
        referenced.insert(t.bootstrap.begin(), t.bootstrap.end());
        referenced.insert(t.active.begin(), t.active.end());
        referenced.insert(t.passive.begin(), t.passive.end());
    }
    for (auto it = peers_.begin(); it != peers_.end();) {
        Peer& pr = it->second;
        if (!pr.links.empty()) {
            // A link idle since time t closes at the first plan() at or after t + idle_link_ms,
            // which next_wakeup_ms schedules; any renewed use restarts the wait.
            if (in_use(it->first, pr)) {
                pr.idle_since_ms.reset();
            } else if (!pr.idle_since_ms) {
                pr.idle_since_ms = now_ms_;
            } else if (now_ms_ >= *pr.idle_since_ms + opt_.idle_link_ms) {
                for (LinkId l : pr.links) {
                    forget_link(links_.find(l));
                    actions_.push_back(CloseLink{l, "idle"});
                }
                pr.links.clear();
                pr.idle_since_ms.reset();
            }
        } else {
            pr.idle_since_ms.reset();
        }
        // A record survives while it has links, a dial, pending joins or a place in any topic's
        // lists; erasing it also drops its back-off count and addresses.
        const bool keep =
            !pr.links.empty() || pr.dialing || !pr.join_wanted.empty() || referenced.contains(it->first);
        it = keep ? std::next(it) : peers_.erase(it);
    }
}

bool GossipState::in_use(const PeerId& p, const Peer& pr) const {
    // Passive membership alone does not keep a link open.
    if (pr.dialing || !pr.join_wanted.empty()) return true;
    for (const auto& [id, t] : topics_) {
        if (has(t.active, p) || has(t.bootstrap, p)) return true;
    }
    return false;
}

// While dialling, only queues the topic for link_up; while backing off, does nothing; with a link,
// joins at once; otherwise dials unless the link cap is reached.
void GossipState::want_join(const TopicId& id, Topic& t, const PeerId& p) {
    Peer& pr = peers_[p];
    if (pr.dialing) {
        pr.join_wanted.insert(id);
        return;
    }
    if (pr.retry_at_ms > now_ms_) return;
    if (!pr.links.empty()) {
        send_join(id, t, p);
        return;
    }
    if (links_.size() >= opt_.max_links) return;
    pr.join_wanted.insert(id);
    pr.dialing = true;
    actions_.push_back(DialPeer{p});
}

void GossipState::send_join(const TopicId& id, Topic& t, const PeerId& p) {
    send(p, JoinFrame{id, local_addrs_});
    // The peer counts as a neighbour as soon as the JOIN is queued, without waiting for a reply; a
    // LEAVE in answer removes it through on_leave.
    add_active(id, t, p);
}

void GossipState::add_active(const TopicId& id, Topic& t, const PeerId& p) {
    if (has(t.active, p)) return;
    if (t.active.size() >= opt_.max_active) {
        // Make room for the newcomer; the evicted neighbour gets hints to find other neighbours.
        PeerId out = t.active[rng_() % t.active.size()];
        // The hints exclude the evicted peer and go out before its LEAVE.
        NeighboursFrame hints = sample_hints(id, t, out, false);
        if (!hints.peers.empty()) send(out, hints);
        send(out, LeaveFrame{id});
        remove_active(id, t, out);
    }
    // A promoted candidate leaves the passive list, so no peer is both active and passive in a
    // topic.
    erase_value(t.passive, p);
    t.active.push_back(p);
    deliver(id, NeighbourUp{p});
}

void GossipState::remove_active(const TopicId& id, Topic& t, const PeerId& p) {
    erase_value(t.active, p);
    add_passive(t, p);
    deliver(id, NeighbourDown{p});
}

void GossipState::add_passive(Topic& t, const PeerId& p) {
    if (p == self_ || has(t.active, p) || has(t.passive, p)) return;
    // When full, a random passive peer makes room; with max_passive 0 nothing is kept.
    if (t.passive.size() >= opt_.max_passive) {
        if (opt_.max_passive == 0) return;
        t.passive.erase(t.passive.begin() + static_cast<std::ptrdiff_t>(rng_() % t.passive.size()));
    }
    t.passive.push_back(p);
    // Every passive peer gets a record, which plan() relies on when it reads it with peers_.at.
    peers_.try_emplace(p);
}

NeighboursFrame GossipState::sample_hints(const TopicId& id, const Topic& t, const PeerId& exclude,
                                          bool with_passive) {
    std::vector<PeerId> pool;
    for (const PeerId& p : t.active) {
        if (p != exclude) pool.push_back(p);
    }
    if (with_passive) {
        for (const PeerId& p : t.passive) {
            if (p != exclude) pool.push_back(p);
        }
    }
    std::vector<PeerId> pick;
    // At most kMaxHints peers, chosen uniformly; each carries the addresses known for it, or none.
    std::sample(pool.begin(), pool.end(), std::back_inserter(pick), kMaxHints, rng_);
    NeighboursFrame f;
    f.topic = id;
    for (const PeerId& p : pick) {
        auto it = peers_.find(p);
        f.peers.push_back(PeerHint{p, it == peers_.end() ? std::vector<Addr>{} : it->second.addrs});
    }
    return f;
}

void GossipState::learn_addrs(const PeerId& p, const std::vector<Addr>& addrs, const PeerId& source) {
    if (p == self_ || addrs.empty()) return;
    const bool first_hand = source == p;
    Peer& pr = peers_[p];
    // Hints from third parties never override what the peer said about itself.
    if (!first_hand && pr.addrs_first_hand) return;
    // At most kMaxAddrs valid, distinct new addresses are kept and go first in the merge, so on
    // overflow the oldest known ones fall off; e.g. if kMaxAddrs were 4, known [a,b,c,d] and given
    // [e] leave [e,a,b,c].
    std::vector<Addr> given;
    for (const Addr& a : addrs) {
        if (given.size() < kMaxAddrs && addr_is_valid(a) && !has(given, a)) given.push_back(a);
    }
    if (given.empty()) return;
    std::vector<Addr> merged = given;
    for (const Addr& a : pr.addrs) {
        if (merged.size() < kMaxAddrs && !has(merged, a)) merged.push_back(a);
    }
    if (first_hand) pr.addrs_first_hand = true;
    pr.addrs = std::move(merged);
    // The transport keeps each source's word apart, so it gets what this source said, not the merge.
    actions_.push_back(LearnAddrs{p, std::move(given), source});
}

void GossipState::fail_peer(const PeerId& p, Peer& pr) {
    ++pr.failures;
    pr.retry_at_ms =
        now_ms_ + backoff_delay_ms(pr.failures, opt_.backoff_initial_ms, opt_.backoff_max_ms, rng_);
    // After kPassiveGiveUpFailures failures in a row the peer leaves every passive list; bootstrap
    // lists are untouched, so those peers keep being retried.
    if (pr.failures >= kPassiveGiveUpFailures) {
        for (auto& [id, t] : topics_) erase_value(t.passive, p);
    }
}

void GossipState::drop_link(LinkId link, bool failure) {
    auto it = links_.find(link);
    if (it == links_.end()) return;
    const PeerId peer = it->second.peer;
    const std::uint64_t lived_ms = now_ms_ - it->second.up_ms;
    forget_link(it);
    Peer& pr = peers_.at(peer);
    erase_value(pr.links, link);
    if (!pr.links.empty()) return;  // another link to the same peer carries on
    for (auto& [id, t] : topics_) {
        if (has(t.active, peer)) remove_active(id, t, peer);
    }
    if (failure) {
        // A link that lasted at least backoff_max_ms resets the count first, so this failure
        // becomes the first again and waits only the initial delay.
        if (lived_ms >= opt_.backoff_max_ms) pr.failures = 0;
        fail_peer(peer, pr);
    }
}

void GossipState::forget_link(std::map<LinkId, Link>::iterator it) {
    if (it == links_.end()) return;
    if (it->second.host) {
        Host& h = hosts_.at(*it->second.host);
        // A host left without links records when it went idle; host_budget evicts the one idle
        // longest.
        if (--h.links == 0) h.idle_since_ms = now_ms_;
    }
    links_.erase(it);
}

GossipState::Host& GossipState::host_budget(const std::string& host) {
    auto it = hosts_.find(host);
    if (it != hosts_.end()) return it->second;
    // Hosts with links are at most max_links, so past twice that an idle one can always go: the one idle
    // longest, whose budget has had the most time to fill up again anyway.
    if (hosts_.size() >= 2 * std::max<std::size_t>(opt_.max_links, 1)) {
        auto idle = hosts_.end();
        for (auto h = hosts_.begin(); h != hosts_.end(); ++h) {
            if (h->second.links == 0 &&
                (idle == hosts_.end() || h->second.idle_since_ms < idle->second.idle_since_ms))
                idle = h;
        }
        if (idle != hosts_.end()) hosts_.erase(idle);
    }
    // A host seen again after its budget was evicted starts with a new bucket.
    return hosts_.emplace(host, Host{TokenBucket(opt_.host_frames_per_s, opt_.host_frame_burst, now_ms_)})
        .first->second;
}

// ---- output ----

void GossipState::send(const PeerId& p, const Frame& frame) {
    auto it = peers_.find(p);
    if (it == peers_.end() || it->second.links.empty()) return;
    // Frames go on the peer's newest link; a peer without links, such as one still being dialled,
    // gets nothing.
    send_on(it->second.links.back(), frame);
}

void GossipState::send_on(LinkId link, const Frame& frame) {
    // Frames are encoded here, so the shell only writes bytes.
    actions_.push_back(SendFrame{link, encode_frame(frame)});
}

void GossipState::deliver(const TopicId& id, GossipEvent ev) {
    actions_.push_back(DeliverEvent{id, std::move(ev)});
}

}  // namespace harlune::gossip
