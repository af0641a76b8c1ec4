#pragma once
// The source the peer table counts an announcement under (record_peer): the network of the IP address
// of the gossip neighbour that passed it on (network_text: its /24 or /48), or, when the transport did
// not say, "id:" and that neighbour's id text. A network, not an address nor a key: keys cost nothing
// and one machine easily has many addresses of its network, but rarely addresses of many networks.
// The announced key itself is no source: it is what a flood makes up.

#include <string>

#include "core/p2p/gossip/event.hpp"

namespace harlune {

std::string announce_source(const gossip::Received& received);

}  // namespace harlune
