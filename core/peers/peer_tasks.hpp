#pragma once
// The tasks that peer-to-peer start-up spawns, and the journal protocol's handler.

#include <boost/asio/awaitable.hpp>
#include <string>

#include "core/engine/app_state.hpp"
#include "core/p2p/endpoint.hpp"
#include "core/p2p/gossip/gossip.hpp"
#include "core/p2p/router.hpp"

namespace harlune {

// Every 30 s: the node's signed announcement on the world topic. Holds its own copy of the node key.
boost::asio::awaitable<void> announce_loop(p2p::SecretKey key, AppHandle state, std::string id_text,
                                           gossip::GossipSender sender);

// Reads every message of the world topic for the life of the process.
boost::asio::awaitable<void> gossip_receive_loop(gossip::GossipReceiver receiver, AppHandle state);

// On a mirror, every 30 s: pulls the primary's journal and applies it.
boost::asio::awaitable<void> mirror_sync_loop(AppHandle state, p2p::Endpoint endpoint);

// The handler of "harlune/journal/1" connections.
p2p::ProtocolHandler journal_proto(AppHandle state);

}  // namespace harlune
