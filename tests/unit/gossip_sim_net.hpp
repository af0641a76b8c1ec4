/*
 * Builds a deterministic network around GossipState: each Node owns one state object, a generation
 * count and the records tests inspect, and every scheduled callback is a Pending entry in a
 * time-ordered queue stamped with its target's generation. Each call into a node (start,
 * broadcast, quit, or a callback popped by run_for) is followed by after(), which turns the
 * state's queued actions into link bookkeeping and further callbacks and reschedules the node's
 * tick. A node must be started before it is broadcast from or quit.
 */
#pragma once
// An in-memory network of gossip cores with a simulated clock, for protocol tests.
//
// Links are ordered, lossless byte pipes with a fixed latency; a dial to a node that is offline fails
// after dial_fail_ms. Every node's actions are carried out as they are produced and its wake-up times
// are honoured, so run_for(ms) plays the protocol forward deterministically.

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <queue>
#include <string>
#include <vector>

#include "core/p2p/gossip/state.hpp"

namespace harlune::gossip::sim {

// Packs i + 1 into the first two bytes, low byte first, with a fixed last byte, so ids are
// distinct for i below 65535 and never all zero: i = 0 gives bytes 1, 0 and i = 256 gives 1, 1.
inline PeerId node_id(std::size_t i) {
    PeerId p{};
    p[0] = static_cast<std::uint8_t>(i + 1);
    p[1] = static_cast<std::uint8_t>((i + 1) >> 8);
    p[31] = 0x5a;
    return p;
}

inline TopicId topic_id(std::uint8_t b) {
    TopicId t{};
    t.fill(b);
    return t;
}

inline std::string node_addr(std::size_t i) {
    return "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ":4000";
}

inline Bytes text_bytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

class SimNet {
  public:
    // A null state means offline; generation rises on every start and stop so callbacks queued for
    // an earlier incarnation are skipped, and tick_at is the time of the latest tick callback
    // after() scheduled.
    struct Node {
        std::unique_ptr<GossipState> state;
        std::uint64_t generation = 0;
        std::optional<std::uint64_t> tick_at;
        std::vector<std::pair<TopicId, GossipEvent>> events;  // of the current incarnation
        std::vector<PeerId> dials;                            // of every incarnation, in order
        std::vector<std::uint64_t> dial_times_ms;
        std::vector<LearnAddrs> learnt;
    };

    explicit SimNet(GossipOptions options, std::uint64_t latency_ms = 5, std::uint64_t dial_fail_ms = 100)
        : options_(options), latency_ms_(latency_ms), dial_fail_ms_(dial_fail_ms) {}

    std::uint64_t now() const { return now_ms_; }

    // Adds nodes up to index i (offline until start()).
    Node& node(std::size_t i) {
        while (nodes_.size() <= i) nodes_.emplace_back();
        return nodes_[i];
    }
    GossipState& state(std::size_t i) { return *node(i).state; }
    bool online(std::size_t i) { return node(i).state != nullptr; }

    // Brings node i up with a fresh state and joins `topic` with the given bootstrap nodes.
    void start(std::size_t i, const TopicId& topic, const std::vector<std::size_t>& bootstrap) {
        Node& n = node(i);
        GossipOptions o = options_;
        // Each node and each restart gets its own seed: seed 1, node 2, first start gives 1000003
        // + 15838 = 1015841.
        o.seed = options_.seed * 1000003 + i * 7919 + n.generation;
        n.state = std::make_unique<GossipState>(node_id(i), o);
        ++n.generation;
        n.tick_at.reset();
        n.events.clear();
        n.state->set_local_addrs({node_addr(i)});
        std::vector<PeerId> ids;
        for (std::size_t b : bootstrap) ids.push_back(node_id(b));
        EXPECT_FALSE(n.state->join(topic, ids, now_ms_).has_value());
        // Sends out the dials join queued and schedules the node's first tick under the new
        // generation.
        after(i);
    }

    // Takes node i down: its links break (the peers notice after the latency) and its state is dropped.
    void stop(std::size_t i) {
        // Clearing the state first makes later dials to this node fail after dial_fail_ms.
        Node& n = node(i);
        n.state.reset();
        ++n.generation;
        // Both ends of each of node i's links are erased at once, so frames in flight toward
        // either end are dropped on arrival and only the peer learns of the break, latency_ms_
        // later.
        for (auto it = links_.begin(); it != links_.end();) {
            if (it->second.node == i) {
                LinkId other = it->second.other;
                auto oit = links_.find(other);
                if (oit != links_.end()) {
                    std::size_t peer_node = oit->second.node;
                    links_.erase(oit);
                    at(peer_node, latency_ms_,
                       [this, peer_node, other] { state(peer_node).link_down(other, now_ms_); });
                }
                it = links_.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Node i must be online, since state(i) dereferences its state; after() sends the frames the
    // broadcast queued.
    std::optional<GossipError> broadcast(std::size_t i, const TopicId& topic, const Bytes& payload) {
        auto r = state(i).broadcast(topic, payload, now_ms_);
        after(i);
        return r;
    }

    std::optional<GossipError> quit(std::size_t i, const TopicId& topic) {
        auto r = state(i).quit(topic, now_ms_);
        after(i);
        return r;
    }

    // Pops callbacks in time order up to and including end, skipping those for a node that is
    // offline or restarted since, and sends each callback's actions at its own time before popping
    // the next. The clock finishes at end even when nothing was due; later callbacks stay queued.
    void run_for(std::uint64_t ms) {
        const std::uint64_t end = now_ms_ + ms;
        while (!queue_.empty() && queue_.top().at_ms <= end) {
            Pending p = queue_.top();
            queue_.pop();
            now_ms_ = std::max(now_ms_, p.at_ms);
            Node& n = node(p.node);
            if (!n.state || n.generation != p.generation) continue;
            p.fn();
            after(p.node);
        }
        now_ms_ = end;
    }

    // Received payloads of node i as text, in delivery order.
    std::vector<std::string> received(std::size_t i) {
        std::vector<std::string> out;
        for (const auto& [t, ev] : node(i).events) {
            if (const Received* r = std::get_if<Received>(&ev))
                out.emplace_back(r->content.begin(), r->content.end());
        }
        return out;
    }

    std::size_t dials_to(std::size_t from, std::size_t to) {
        std::size_t n = 0;
        for (const PeerId& p : node(from).dials) n += p == node_id(to);
        return n;
    }

    std::size_t link_count() const { return links_.size(); }

  private:
    // With std::greater the queue pops the smallest entry: earliest at_ms, and for equal times the
    // lower seq, so callbacks due together run in the order they were scheduled, which keeps each
    // link's frames in order.
    struct Pending {
        std::uint64_t at_ms;
        std::uint64_t seq;
        std::size_t node;
        std::uint64_t generation;
        std::function<void()> fn;
        bool operator>(const Pending& o) const { return at_ms != o.at_ms ? at_ms > o.at_ms : seq > o.seq; }
    };
    // Each link has one id per side; links_ maps an id to the node at that side and to the far
    // side's id, and both entries are added and erased together.
    struct LinkEnd {
        std::size_t node;
        LinkId other;
    };

    // Stamps the callback with node i's current generation, so a restart of i before it fires
    // cancels it.
    void at(std::size_t i, std::uint64_t delay_ms, std::function<void()> fn) {
        queue_.push(Pending{now_ms_ + delay_ms, next_seq_++, i, node(i).generation, std::move(fn)});
    }

    // Peers outside the added nodes give nullopt, which carry_out treats as a failed dial.
    std::optional<std::size_t> index_of(const PeerId& p) {
        for (std::size_t i = 0; i < nodes_.size(); ++i) {
            if (node_id(i) == p) return i;
        }
        return std::nullopt;
    }

    // Carries out node i's actions and keeps its wake-up scheduled.
    void after(std::size_t i) {
        if (!node(i).state) return;
        for (GossipAction& a : state(i).take_actions()) carry_out(i, std::move(a));
        Node& n = node(i);
        auto w = n.state->next_wakeup_ms();
        // Schedules a tick when none is recorded, the state wants one earlier, or the recorded
        // time lies behind the clock; a wake-up already past fires at once. A superseded callback
        // still ticks but leaves tick_at alone, since tick_at no longer equals its time.
        if (w && (!n.tick_at || *w < *n.tick_at || *n.tick_at < now_ms_)) {
            const std::uint64_t when = std::max(*w, now_ms_);
            n.tick_at = when;
            at(i, when - now_ms_, [this, i, when] {
                Node& m = node(i);
                if (m.tick_at == when) m.tick_at.reset();
                m.state->tick(now_ms_);
            });
        }
    }

    void carry_out(std::size_t i, GossipAction&& a) {
        Node& n = node(i);
        if (auto* d = std::get_if<DialPeer>(&a)) {
            n.dials.push_back(d->peer);
            n.dial_times_ms.push_back(now_ms_);
            auto j = index_of(d->peer);
            const PeerId peer = d->peer;
            if (!j || !online(*j)) {
                at(i, dial_fail_ms_, [this, i, peer] { state(i).dial_failed(peer, now_ms_); });
                return;
            }
            const std::size_t jj = *j;
            // Ids come from one counter starting at 1, so none repeats in a run; each side hears
            // link_up after latency_ms_ only if its end still exists, and only the dialler is told
            // true.
            const LinkId mine = next_link_++, theirs = next_link_++;
            links_[mine] = LinkEnd{i, theirs};
            links_[theirs] = LinkEnd{jj, mine};
            at(jj, latency_ms_, [this, jj, theirs, i] {
                if (links_.contains(theirs))
                    state(jj).link_up(theirs, node_id(i), false, node_addr(i), now_ms_);
            });
            at(i, latency_ms_, [this, i, mine, jj] {
                if (links_.contains(mine)) state(i).link_up(mine, node_id(jj), true, node_addr(jj), now_ms_);
            });
        } else if (auto* s = std::get_if<SendFrame>(&a)) {
            auto it = links_.find(s->link);
            if (it == links_.end()) return;
            const LinkId other = it->second.other;
            // The far end must exist here, because ends are erased in pairs.
            const std::size_t j = links_.at(other).node;
            // Equal latency and rising seq deliver a link's frames in send order; the bytes are
            // dropped if the far end is gone by then.
            at(j, latency_ms_, [this, j, other, bytes = std::move(s->bytes)] {
                if (links_.contains(other)) state(j).link_data(other, bytes, now_ms_);
            });
        } else if (auto* c = std::get_if<CloseLink>(&a)) {
            auto it = links_.find(c->link);
            if (it == links_.end()) return;
            const LinkId other = it->second.other;
            // Only the far side gets link_down; the closing side is not told.
            links_.erase(it);
            auto oit = links_.find(other);
            if (oit == links_.end()) return;
            const std::size_t j = oit->second.node;
            links_.erase(oit);
            at(j, latency_ms_, [this, j, other] { state(j).link_down(other, now_ms_); });
        } else if (auto* l = std::get_if<LearnAddrs>(&a)) {
            n.learnt.push_back(*l);
        } else if (auto* e = std::get_if<DeliverEvent>(&a)) {
            n.events.emplace_back(e->topic, std::move(e->event));
        }
    }

    GossipOptions options_;
    std::uint64_t latency_ms_;
    std::uint64_t dial_fail_ms_;
    std::uint64_t now_ms_ = 0;
    std::uint64_t next_seq_ = 0;
    LinkId next_link_ = 1;
    std::deque<Node> nodes_;
    std::map<LinkId, LinkEnd> links_;
    std::priority_queue<Pending, std::vector<Pending>, std::greater<>> queue_;
};

}  // namespace harlune::gossip::sim
