#pragma once
// The duplicate-suppression key of a broadcast.

#include <span>

#include "core/p2p/gossip/types.hpp"

namespace harlune::gossip {

// SHA-256 over a fixed domain text, the topic, the origin, the nonce and the payload. Every node computes
// the same id for the same message; two broadcasts differ in id unless all of these are equal (so a
// repeated nonce after a restart still cannot hide a different payload).
MessageId message_id(const TopicId& topic, const PeerId& origin, const Nonce& nonce,
                     std::span<const std::uint8_t> payload);

}  // namespace harlune::gossip
