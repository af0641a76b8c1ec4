/*
 * Keeps one counter per admission scope, and records in each ConnLease which places that
 * connection holds, so release() gives back exactly those. An incoming connection goes through
 * initial(), then begin_handshake(), then establish(), which trades its handshake places for peer,
 * address and general places. An outgoing one goes through dial() alone. Per-key counters live in
 * maps whose entries are erased at zero, so an absent key reads as zero.
 */
#include "core/p2p/conn_limits.hpp"

#include <algorithm>
#include <cassert>

namespace harlune::p2p {
namespace {

std::size_t count_of(const auto& map, const auto& key) {
    auto it = map.find(key);
    return it == map.end() ? 0 : it->second;
}

void take(auto& map, const auto& key) {
    ++map[key];
}

// Precondition: the key holds at least one place.
void give_back(auto& map, const auto& key) {
    auto it = map.find(key);
    assert(it != map.end() && it->second > 0);
    if (--it->second == 0) map.erase(it);
}

}  // namespace

ConnLimits::ConnLimits(ConnLimitSettings settings) : settings_(std::move(settings)) {}

std::size_t ConnLimits::general_capacity() const {
    // With the defaults, 256 - (64 + 32) leaves 160 general places. If the kept room reaches
    // max_connections, the capacity is 0 rather than a wrapped value.
    std::size_t kept = settings_.max_handshakes + settings_.reserved_for_privileged;
    return settings_.max_connections > kept ? settings_.max_connections - kept : 0;
}

bool in_handshake_scope(HandshakeScope scope, const boost::asio::ip::address& from,
                        const boost::asio::ip::address& other) {
    switch (scope) {
        case HandshakeScope::Address:
            return other == from;
        case HandshakeScope::Prefix:
            return network_of(other) == network_of(from);
        case HandshakeScope::All:
            return true;
    }
    // Reached only for a value outside the three enumerators.
    return false;
}

std::optional<HandshakeScope> ConnLimits::full_scope(const boost::asio::ip::address& from) const {
    if (count_of(handshakes_by_address_, from) >= settings_.max_handshakes_per_address)
        return HandshakeScope::Address;
    if (count_of(handshakes_by_prefix_, network_of(from)) >= settings_.max_handshakes_per_prefix)
        return HandshakeScope::Prefix;
    // The All case also fires when the node is full of established connections, not only of
    // handshakes.
    if (node_ >= settings_.max_connections || handshakes_ >= settings_.max_handshakes)
        return HandshakeScope::All;
    return std::nullopt;
}

std::size_t ConnLimits::handshakes_from(const boost::asio::ip::address& address) const {
    return count_of(handshakes_by_address_, address);
}

InitialVerdict ConnLimits::initial(const boost::asio::ip::address& from, bool validated) const {
    bool full = full_scope(from).has_value();
    // Only a proven address may go on to take a place, or to have a stalled handshake give one up.
    if (!validated && (full || handshakes_ >= settings_.retry_after_handshakes)) return InitialVerdict::Retry;
    // A validated Initial is never told to retry again: it is either admitted or dropped.
    return full ? InitialVerdict::Drop : InitialVerdict::Admit;
}

void ConnLimits::begin_handshake(ConnLease& lease, const boost::asio::ip::address& from) {
    assert(!lease.node);
    lease.node = true;
    ++node_;
    lease.handshake = true;
    ++handshakes_;
    lease.address = from;
    take(handshakes_by_address_, from);
    take(handshakes_by_prefix_, network_of(from));
}

// Privileged ids skip the general scope: the room beyond it is theirs.
std::optional<std::string> ConnLimits::take_general(ConnLease& lease, const EndpointId& id) {
    lease.privileged = privileged(id);
    if (lease.privileged) return std::nullopt;
    if (general_ >= general_capacity()) return "too many connections";
    lease.general = true;
    ++general_;
    return std::nullopt;
}

std::optional<std::string> ConnLimits::establish(ConnLease& lease, const EndpointId& id) {
    assert(lease.node && lease.handshake && lease.address);
    // Handshake places are returned before the checks, so on refusal release() gives back only the
    // node place.
    lease.handshake = false;
    --handshakes_;
    give_back(handshakes_by_address_, *lease.address);
    give_back(handshakes_by_prefix_, network_of(*lease.address));

    bool is_privileged = privileged(id);
    std::size_t per_peer = is_privileged ? settings_.max_per_privileged_peer : settings_.max_per_peer;
    std::optional<std::string> refusal;
    if (count_of(by_peer_, id) >= per_peer) {
        refusal = "too many connections from this endpoint id";
    } else if (!is_privileged && count_of(by_address_, *lease.address) >= settings_.max_per_address) {
        refusal = "too many connections from this address";
    } else {
        refusal = take_general(lease, id);
    }
    if (refusal) {
        release(lease);
        return refusal;
    }
    lease.peer = id;
    take(by_peer_, id);
    if (!is_privileged) {
        lease.address_counted = true;
        take(by_address_, *lease.address);
    }
    return std::nullopt;
}

std::optional<std::string> ConnLimits::dial(ConnLease& lease, const EndpointId& id) {
    assert(!lease.node);
    // A dial takes no handshake, address or peer places, and its lease keeps no address.
    if (node_ >= settings_.max_connections) return "too many connections";
    // Dials are this node's own choice: they share the general room, but take no peer's quota.
    if (auto refusal = take_general(lease, id)) return refusal;
    lease.node = true;
    ++node_;
    return std::nullopt;
}

void ConnLimits::release(ConnLease& lease) {
    if (lease.handshake) {
        --handshakes_;
        give_back(handshakes_by_address_, *lease.address);
        give_back(handshakes_by_prefix_, network_of(*lease.address));
    }
    if (lease.address_counted) give_back(by_address_, *lease.address);
    if (lease.peer) give_back(by_peer_, *lease.peer);
    if (lease.general) --general_;
    if (lease.node) --node_;
    // After the reset a second call finds nothing to give back, which makes release idempotent.
    lease = ConnLease{};
}

}  // namespace harlune::p2p
