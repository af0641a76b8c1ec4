/*
 * Names the source of a received announcement: the network text of the relaying address, or "id:"
 * and the relaying neighbour's id.
 */
#include "core/peers/announce_source.hpp"

#include "core/p2p/endpoint_id.hpp"
#include "core/p2p/network_of.hpp"

namespace harlune {

std::string announce_source(const gossip::Received& received) {
    if (!received.delivered_via.empty()) return p2p::network_text(received.delivered_via);
    return "id:" + p2p::EndpointId(received.delivered_from).to_text();
}

}  // namespace harlune
