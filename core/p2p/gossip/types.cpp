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

}  // namespace harlune::gossip
