#pragma once
// The tasks that peer-to-peer start-up spawns, and the journal protocol's handler.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>

#include "core/p2p/endpoint.hpp"
#include "core/p2p/gossip/gossip.hpp"
#include "core/p2p/router.hpp"
#include "core/shell/app_state.hpp"

namespace harlune {

inline constexpr std::chrono::seconds kAnnouncePeriod{30};
inline constexpr std::chrono::seconds kMirrorSyncPeriod{30};

// Every 30 s, the first at once: the node's signed announcement (ledger seq and settled seq from the status
// snapshot) on the world topic. Holds its own copy of the node key, wiped when the task ends. Logs nothing;
// a refused broadcast is dropped until the next tick. Never returns.
boost::asio::awaitable<void> announce_loop(p2p::SecretKey key, AppHandle state, std::string id_text,
                                           gossip::GossipSender sender);

// Records the sender of every accepted announcement (see accept_announcement) in the peer table; every
// other message and event is dropped silently. Past kMaxPeers entries a new sender takes the place that
// record_peer finds for it (a stale entry, or one of the source holding most); while there is none new
// senders are left out, with one warn line (PeerTableFullWarning), the only line this task logs. Returns
// when the topic's event stream ends.
boost::asio::awaitable<void> gossip_receive_loop(gossip::GossipReceiver receiver, AppHandle state);

struct MirrorSyncLimits;

// On a mirror, every 30 s, the first at once: one mirror_sync_pass with `limits`. Never returns.
boost::asio::awaitable<void> mirror_sync_loop(AppHandle state, p2p::Endpoint endpoint);
boost::asio::awaitable<void> mirror_sync_loop(AppHandle state, p2p::Endpoint endpoint,
                                              MirrorSyncLimits limits);

// The handler of "harlune/journal/1" connections: serve_journal for each, with the default limits.
p2p::ProtocolHandler journal_proto(AppHandle state);

}  // namespace harlune
