#pragma once
// The gossip protocol of one node as a synchronous state machine: no I/O, no clock, no threads.
//
// Inputs are the application's calls (join, quit, broadcast) and the transport's reports (a link came up,
// bytes arrived, a link went down, a dial failed, time passed); every input may queue actions
// (dial, send, close, learn addresses, deliver an event) that the caller collects with take_actions()
// and carries out in order. Times are monotonic milliseconds supplied by the caller.
//
// Protocol (frames in wire.hpp). Per topic each node keeps
//  - bootstrap ids given at join (a set), which it keeps trying to have as neighbours while it has room;
//  - active neighbours (at most max_active), the peers its broadcasts are forwarded to. A JOIN makes
//    the sender a neighbour at once on both sides; when full, a random other neighbour is told LEAVE
//    (after a NEIGHBOURS sample so that it can find others);
//  - passive peers (at most max_passive) learnt from NEIGHBOURS frames and former neighbours; while the
//    node has fewer than min_active neighbours it dials these to make the overlay denser;
//  - a seen-cache of message ids. A MESSAGE whose id is new is delivered and forwarded to every active
//    neighbour except the one it came from and its origin; a known id is dropped. In a connected overlay
//    every subscribed node therefore delivers each broadcast exactly once (within the seen-cache window).
// Addresses: a JOIN carries the sender's own addresses; NEIGHBOURS carries the addresses the sender knows
// for each hinted peer. Both are handed to the transport (LearnAddrs, with who said them) so that later
// dials find the peer; the transport ranks a hint below what it knows first-hand.
// Rate: each link may bring link_frames_per_s frames a second (bursts up to link_frame_burst), and all
// links from one host together host_frames_per_s (host_frame_burst), beyond which each link may still
// bring link_own_frames_per_s (link_own_frame_burst); frames beyond that are dropped unread, whatever
// their kind.
// Reconnects: a dial failure, a lost link or a LEAVE puts the peer in back-off (see backoff.hpp) before
// the node dials or joins it again; bootstrap peers are retried for as long as the topic is joined.
//
// Memory: topics, bootstrap ids, neighbours, passive peers, links, addresses per peer, the seen-cache and
// the partial frame per link are all bounded by GossipOptions and the wire limits; peer records exist only
// while a topic refers to the peer, a dial is pending or a link is up.
//
// Not thread-safe: the shell calls it from one strand.

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/p2p/gossip/action.hpp"
#include "core/p2p/gossip/options.hpp"
#include "core/p2p/gossip/seen_cache.hpp"
#include "core/p2p/gossip/token_bucket.hpp"
#include "core/p2p/gossip/types.hpp"
#include "core/p2p/gossip/wire.hpp"

namespace harlune::gossip {

class GossipState {
  public:
    GossipState(const PeerId& self, const GossipOptions& options);

    const PeerId& self() const { return self_; }
    // This node's own dialable addresses, sent in every JOIN. Invalid texts are dropped; at most
    // kMaxAddrs are kept.
    void set_local_addrs(const std::vector<Addr>& addrs);

    // Joins `topic` (or adds bootstrap ids to a joined one). Duplicate ids and this node's own id count
    // nothing; ids beyond max_bootstrap are ignored.
    std::optional<GossipError> join(const TopicId& topic, std::span<const PeerId> bootstrap,
                                    std::uint64_t now_ms);
    // Leaves `topic`: every neighbour is told LEAVE and the topic's state is dropped.
    std::optional<GossipError> quit(const TopicId& topic, std::uint64_t now_ms);
    // Sends `payload` to every neighbour of `topic`. Refused over kMaxMessageBytes. Accepted also when the
    // node has no neighbour yet (then nobody receives it). Never delivered back to this node.
    std::optional<GossipError> broadcast(const TopicId& topic, std::span<const std::uint8_t> payload,
                                         std::uint64_t now_ms);

    // Transport reports. `observed` is the peer's address as the transport saw it, when known.
    void link_up(LinkId link, const PeerId& peer, bool outbound, const std::optional<Addr>& observed,
                 std::uint64_t now_ms);
    void link_data(LinkId link, std::span<const std::uint8_t> bytes, std::uint64_t now_ms);
    void link_down(LinkId link, std::uint64_t now_ms);
    void dial_failed(const PeerId& peer, std::uint64_t now_ms);
    // Time passed; call at next_wakeup_ms() or later.
    void tick(std::uint64_t now_ms);

    // The earliest time at which tick() has work to do, if any.
    std::optional<std::uint64_t> next_wakeup_ms() const;
    // Moves out the actions queued since the last call, oldest first.
    std::vector<GossipAction> take_actions();

    // Observers (tests, benchmarks).
    bool joined(const TopicId& topic) const { return topics_.contains(topic); }
    std::vector<PeerId> neighbours(const TopicId& topic) const;
    std::vector<PeerId> passive_peers(const TopicId& topic) const;
    std::size_t link_count() const { return links_.size(); }
    std::size_t peer_record_count() const { return peers_.size(); }
    std::uint64_t frames_dropped() const { return frames_dropped_; }  // over a link's rate, since start

  private:
    struct Peer {
        std::vector<LinkId> links;      // oldest first; frames go out on the newest
        std::vector<Addr> addrs;        // newest first, at most kMaxAddrs
        bool addrs_first_hand = false;  // learnt from the peer itself (JOIN, observed), not a hint
        std::set<TopicId> join_wanted;  // topics to JOIN as soon as a link is up
        bool dialing = false;
        std::uint32_t failures = 0;                  // consecutive failures, drives the back-off
        std::uint64_t retry_at_ms = 0;               // no dial or JOIN before this
        std::optional<std::uint64_t> idle_since_ms;  // links up but no topic uses the peer
    };
    struct Link {
        PeerId peer{};
        FrameReader reader;
        std::uint64_t up_ms = 0;
        TokenBucket frames;
        std::optional<std::string> host;  // the remote host, when the transport saw it
        TokenBucket own;                  // for when the host's budget is spent
    };
    // The frame budget that the links from one host share. Kept a while after its last link went, so
    // that reconnecting does not refill it.
    struct Host {
        TokenBucket frames;
        std::size_t links = 0;
        std::uint64_t idle_since_ms = 0;  // when `links` last fell to 0
    };
    struct Topic {
        Topic(std::size_t seen_capacity, std::uint64_t seen_ttl_ms) : seen(seen_capacity, seen_ttl_ms) {}
        std::vector<PeerId> bootstrap;
        std::vector<PeerId> active;
        std::vector<PeerId> passive;
        SeenCache seen;
        std::uint64_t next_shuffle_ms = 0;
    };

    void advance(std::uint64_t now_ms);
    void plan();
    void want_join(const TopicId& id, Topic& t, const PeerId& p);
    void send_join(const TopicId& id, Topic& t, const PeerId& p);
    void add_active(const TopicId& id, Topic& t, const PeerId& p);
    void remove_active(const TopicId& id, Topic& t, const PeerId& p);
    void add_passive(Topic& t, const PeerId& p);
    void send(const PeerId& p, const Frame& frame);
    void send_on(LinkId link, const Frame& frame);
    void deliver(const TopicId& id, GossipEvent ev);
    NeighboursFrame sample_hints(const TopicId& id, const Topic& t, const PeerId& exclude, bool with_passive);
    void learn_addrs(const PeerId& p, const std::vector<Addr>& addrs, const PeerId& source);
    void fail_peer(const PeerId& p, Peer& pr);
    void drop_link(LinkId link, bool failure);
    // Erases a link's record and gives its share of the host budget back; nothing else.
    void forget_link(std::map<LinkId, Link>::iterator it);
    Host& host_budget(const std::string& host);
    bool in_use(const PeerId& p, const Peer& pr) const;

    void on_frame(LinkId link, const PeerId& from, Frame&& frame);
    void on_join(LinkId link, const PeerId& from, JoinFrame&& f);
    void on_leave(const PeerId& from, const LeaveFrame& f);
    void on_neighbours(const PeerId& from, NeighboursFrame&& f);
    void on_message(LinkId link, const PeerId& from, MessageFrame&& f);

    PeerId self_;
    GossipOptions opt_;
    std::mt19937_64 rng_;
    std::uint64_t now_ms_ = 0;
    std::vector<Addr> local_addrs_;
    std::map<PeerId, Peer> peers_;
    std::map<LinkId, Link> links_;
    std::map<std::string, Host> hosts_;  // at most 2 * max_links
    std::map<TopicId, Topic> topics_;
    std::vector<GossipAction> actions_;
    std::uint64_t frames_dropped_ = 0;
};

}  // namespace harlune::gossip
