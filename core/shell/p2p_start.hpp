#pragma once
// Brings up the peer-to-peer side of the daemon: node identity, endpoint, gossip, router, world topic and
// the peer tasks. Everything it starts lives until the process exits.

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/p2p/endpoint_id.hpp"
#include "core/shell/app_state.hpp"
#include "core/util/error.hpp"

namespace harlune {

inline constexpr std::string_view kJournalAlpn = "harlune/journal/1";

// With p2p.enabled clear: success at once, nothing read, created or started. Otherwise the node key,
// the bound endpoint, the gossip layer and the router (gossip, then the journal protocol), the endpoint
// id stored and logged, the world topic joined with the bootstrap ids, and the announce, gossip receive
// and (on a mirror) mirror sync tasks spawned. Errors reach start-up unchanged.
boost::asio::awaitable<Result<void>> p2p_start(AppHandle state);

// The ids among `texts` that parse, in order; the others are skipped without a message.
std::vector<p2p::EndpointId> parse_endpoint_ids(const std::vector<std::string>& texts);

// SHA-256 of "harlune-world/" followed by the world id: one gossip topic per world.
std::array<std::uint8_t, 32> world_topic(std::string_view world_id);

}  // namespace harlune
