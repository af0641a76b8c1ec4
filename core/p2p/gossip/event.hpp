#pragma once
// What a subscriber of a topic receives.

#include <cstdint>
#include <string>
#include <variant>

#include "core/p2p/gossip/types.hpp"

namespace harlune::gossip {

// A broadcast of another node, delivered once per node. `delivered_from` is the neighbour that passed it
// on, not necessarily its origin, and `delivered_via` the IP address that neighbour's link came from
// (addr_host form; empty when the transport did not say); the content is not authenticated by the gossip
// layer.
struct Received {
    Bytes content;
    PeerId delivered_from{};
    std::string delivered_via;
};
// A peer became, or stopped being, this node's neighbour on the topic.
struct NeighbourUp {
    PeerId peer{};
};
struct NeighbourDown {
    PeerId peer{};
};
// The subscriber fell behind and `missed` older events were dropped before this one.
struct Lagged {
    std::uint64_t missed = 0;
};

using GossipEvent = std::variant<Received, NeighbourUp, NeighbourDown, Lagged>;

}  // namespace harlune::gossip
