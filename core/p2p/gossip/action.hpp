#pragma once
// What the gossip core asks its shell to do. The shell carries each action out in order.

#include <string_view>
#include <variant>
#include <vector>

#include "core/p2p/gossip/event.hpp"
#include "core/p2p/gossip/types.hpp"

namespace harlune::gossip {

// Open a link to `peer`. The shell answers later with link_up(..., outbound = true) or dial_failed.
struct DialPeer {
    PeerId peer{};
};
// Write these bytes (one encoded frame) to the link's stream, after what was queued before.
struct SendFrame {
    LinkId link = 0;
    Bytes bytes;
};
// Close the link. The core has already forgotten it; a later link_down for it is ignored.
struct CloseLink {
    LinkId link = 0;
    std::string_view reason;  // static text
};
// Hand these addresses of `peer` (newest first) to the transport's address lookup, as said by `source`:
// `peer` itself (its JOIN, or the address its link came from) or a neighbour passing on a hint.
struct LearnAddrs {
    PeerId peer{};
    std::vector<Addr> addrs;
    PeerId source{};
};
// Give an event to the subscribers of `topic`.
struct DeliverEvent {
    TopicId topic{};
    GossipEvent event;
};

using GossipAction = std::variant<DialPeer, SendFrame, CloseLink, LearnAddrs, DeliverEvent>;

}  // namespace harlune::gossip
