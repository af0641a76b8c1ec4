#pragma once
// The gossip layer on a peer-to-peer endpoint: epidemic broadcast of small messages on 32-byte topics.
//
//   auto gossip = Gossip::start(executor, endpoint);
//   router.accept(std::string(kGossipAlpn), gossip.handler());
//   auto sub = gossip.subscribe(topic, bootstrap_ids);          // returns at once
//   sub->sender.broadcast(bytes);                              // refused over 4096 bytes
//   while (auto ev = co_await sub->receiver.next()) { ... }    // Received, NeighbourUp/Down, Lagged
//
// The protocol itself (membership, duplicate suppression, forwarding, frames) is the I/O-free GossipState
// (state.hpp, wire.hpp); this shell only carries its actions out on the endpoint: one connection under
// kGossipAlpn and one bidirectional stream per link, a reader and a writer task per link, a timer task.
//
// Threads: every call may come from any thread. One mutex guards the protocol state, the links and the
// subscribers' queues; it is never held across a suspension. Nothing on the network side ever waits for
// a subscriber: each subscription buffers at most GossipConfig::event_buffer events and drops the oldest
// beyond that (the receiver then gets a Lagged event first). Each link queues at most
// max_link_queue_bytes of unsent frames; a link that falls further behind is closed and redialled.
//
// Lifetimes: Gossip is a cheap copyable handle; the layer lives while a handle, a subscription, the
// router's handler or a link task refers to it, and it keeps a handle to the endpoint until close().
// close() ends it: links close, receivers end, the endpoint handle is let go, later calls are refused.
// To take a node down, close the gossip layer and then the endpoint, before the executor stops. A topic
// is left when the last sender and receiver of every subscription to it are gone.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/p2p/endpoint.hpp"
#include "core/p2p/endpoint_id.hpp"
#include "core/p2p/gossip/event.hpp"
#include "core/p2p/gossip/options.hpp"
#include "core/p2p/gossip/types.hpp"
#include "core/p2p/result.hpp"
#include "core/p2p/router.hpp"

namespace harlune::gossip {

// The ALPN of gossip links.
inline constexpr std::string_view kGossipAlpn = "harlune/gossip/1";

struct GossipConfig {
    GossipOptions protocol;
    // Events buffered per subscription before the oldest are dropped.
    std::size_t event_buffer = 2048;
    // Unsent bytes queued per link before the link is given up as too slow.
    std::size_t max_link_queue_bytes = 1 << 20;
    // Bytes asked for per stream read.
    std::size_t read_chunk_bytes = 16 * 1024;
    // Keep-alive of gossip connections, well under the endpoint's idle time-out.
    std::uint32_t keep_alive_ms = 5'000;
    // Addresses sent to neighbours as this node's own ("ip:port"). Empty: the endpoint's bound address
    // when it names a concrete host; peers also learn the address they see.
    std::vector<Addr> advertise;
};

namespace detail {
class GossipService;
class Subscription;
}  // namespace detail

// Sending half of a subscription. Copyable.
class GossipSender {
  public:
    // Hands `message` to the gossip layer for all neighbours of the topic and returns without waiting.
    // Errors: InvalidArgument "gossip message longer than 4096 bytes"; EndpointClosed "gossip layer closed".
    p2p::Result<void> broadcast(std::span<const std::uint8_t> message) const;
    p2p::Result<void> broadcast(std::string_view message) const;
    const TopicId& topic() const;

  private:
    friend class Gossip;
    friend class detail::GossipService;
    explicit GossipSender(std::shared_ptr<detail::Subscription> s) : sub_(std::move(s)) {}
    std::shared_ptr<detail::Subscription> sub_;
};

// Receiving half of a subscription. Move-only; one next() at a time.
class GossipReceiver {
  public:
    GossipReceiver(GossipReceiver&&) = default;
    GossipReceiver& operator=(GossipReceiver&&) = default;

    // The next event of the topic, waiting for one; nothing once the gossip layer has closed.
    boost::asio::awaitable<std::optional<GossipEvent>> next();
    const TopicId& topic() const;

  private:
    friend class Gossip;
    friend class detail::GossipService;
    explicit GossipReceiver(std::shared_ptr<detail::Subscription> s) : sub_(std::move(s)) {}
    std::shared_ptr<detail::Subscription> sub_;
};

struct GossipTopic {
    GossipSender sender;
    GossipReceiver receiver;
};

class Gossip {
  public:
    // Starts the layer on `endpoint`; its tasks run on `executor` (may be multi-threaded).
    static Gossip start(boost::asio::any_io_executor executor, p2p::Endpoint endpoint,
                        GossipConfig config = {});

    // The handler of accepted gossip connections, to register on the router under kGossipAlpn.
    p2p::ProtocolHandler handler() const;

    // Joins `topic` with the given bootstrap ids (a set: duplicates and this node's own id count
    // nothing) and returns at once, without waiting for any neighbour. Subscribing again to a joined
    // topic adds the bootstrap ids and gives one more receiver of its own.
    // Errors: LimitReached "too many gossip topics"; EndpointClosed "gossip layer closed".
    p2p::Result<GossipTopic> subscribe(const TopicId& topic, std::span<const p2p::EndpointId> bootstrap);

    const p2p::EndpointId& id() const;
    void close();

  private:
    explicit Gossip(std::shared_ptr<detail::GossipService> s) : svc_(std::move(s)) {}
    std::shared_ptr<detail::GossipService> svc_;
};

}  // namespace harlune::gossip
