/*
 * Turns gossip refusals into readable texts and cuts an address text down to its host part, the
 * key used to bound what one machine may send.
 */
#include "core/p2p/gossip/types.hpp"

namespace harlune::gossip {

std::string_view gossip_error_text(GossipError e) {
    switch (e) {
        case GossipError::message_too_large:
            return "gossip message longer than 4096 bytes";
        case GossipError::not_subscribed:
            return "not subscribed to this gossip topic";
        case GossipError::too_many_topics:
            return "too many gossip topics";
        case GossipError::closed:
            return "gossip layer closed";
    }
    return "unknown gossip error";
}

std::string addr_host(std::string_view addr) {
    const auto colon = addr.rfind(':');
    if (colon == std::string_view::npos) return std::string(addr);
    std::string_view host = addr.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return std::string(host);
}

}  // namespace harlune::gossip
