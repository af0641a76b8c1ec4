#pragma once
// Connection admission: every connection reserves its place in a small tree of scopes before the
// endpoint allocates anything for it, and gives it back when it closes. No identity, address or flood
// of handshakes can then take the room the node needs for its privileged peers (allowlisted mirrors,
// bootstrap ids), whose keys cost an attacker nothing to imitate but everything to prove.
//
//   node          every open or handshaking connection, either direction     max_connections
//   ├ handshake   incoming handshakes (the peer's id is not known yet)         max_handshakes
//   │  └ prefix   ... from one /24 (IPv4) or /48 (IPv6) network                max_handshakes_per_prefix
//   │     └ address  ... from one remote IP                                    max_handshakes_per_address
//   ├ general     connections of ids that are not privileged                   max_connections
//   │                                                                           - max_handshakes
//   │                                                                           - reserved_for_privileged
//   ├ peer        connections of one id                                        max_per_peer
//   │                                                                           (max_per_privileged_peer)
//   └ address     accepted connections of unprivileged ids from one remote IP  max_per_address
//
// Privileged connections draw on the node scope only (and their peer scope), so the reserve is theirs.
// Past `retry_after_handshakes` incoming handshakes, or when its handshake places are taken, a new one
// must first prove its address with a Retry token: a spoofed source cannot, and so can hold no handshake
// slot. A proven one that still finds no place is dropped, unless the endpoint frees a place in
// full_scope() by giving up a stalled handshake there (which ConnLimits, having no clock, cannot tell) of
// an address that holds more places than the newcomer's (handshakes_from).
//
// Pure bookkeeping: no I/O and no clock. Not thread-safe; the endpoint calls it under its lock.

#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "core/p2p/endpoint_id.hpp"
#include "core/p2p/network_of.hpp"

namespace harlune::p2p {

struct ConnLimitSettings {
    std::size_t max_connections = 256;
    std::size_t reserved_for_privileged = 32;
    std::size_t max_handshakes = 64;
    std::size_t max_handshakes_per_address = 8;
    std::size_t max_handshakes_per_prefix = 16;
    std::size_t retry_after_handshakes = 16;
    std::size_t max_per_peer = 8;
    std::size_t max_per_privileged_peer = 32;
    std::size_t max_per_address = 16;
    // Ids that may use the reserve: the allowlist and the bootstrap ids.
    std::set<EndpointId> privileged;
};

// What one connection holds; owned by the connection, changed only through ConnLimits.
struct ConnLease {
    bool node = false;
    bool handshake = false;  // in the handshake scope (and its address scope)
    std::optional<boost::asio::ip::address> address;
    bool address_counted = false;    // in the address scope of accepted connections
    std::optional<EndpointId> peer;  // in that id's peer scope
    bool privileged = false;
    bool general = false;  // in the general scope
};

enum class InitialVerdict {
    Admit,
    Retry,  // answer with a Retry packet; keep no state
    Drop,   // no place: full_scope() says where one would have to be freed
};

// The handshakes that share a place with a new one: from its address, from its prefix, or all of them.
enum class HandshakeScope : std::uint8_t { Address, Prefix, All };

// Whether a handshake from `other` counts in `scope` of a new one from `from`.
bool in_handshake_scope(HandshakeScope scope, const boost::asio::ip::address& from,
                        const boost::asio::ip::address& other);

class ConnLimits {
  public:
    explicit ConnLimits(ConnLimitSettings settings);

    const ConnLimitSettings& settings() const { return settings_; }
    bool privileged(const EndpointId& id) const { return settings_.privileged.count(id) != 0; }

    // A first Initial from `from`; `validated`: it carried a valid Retry token.
    InitialVerdict initial(const boost::asio::ip::address& from, bool validated) const;

    // The narrowest scope without a free place for a handshake from `from`, or none when there is room.
    // Freeing one handshake in that scope makes room: it counts in every wider scope too.
    std::optional<HandshakeScope> full_scope(const boost::asio::ip::address& from) const;

    // Takes the node and handshake places of an admitted Initial.
    void begin_handshake(ConnLease& lease, const boost::asio::ip::address& from);

    // An incoming handshake proved `id`: the lease moves from the handshake scope to the id's scopes.
    // A refusal (its reason in words) releases the whole lease.
    std::optional<std::string> establish(ConnLease& lease, const EndpointId& id);

    // A dial to `id`: takes its places at once, or says why not.
    std::optional<std::string> dial(ConnLease& lease, const EndpointId& id);

    // Gives back everything `lease` holds. Idempotent.
    void release(ConnLease& lease);

    std::size_t connections() const { return node_; }
    std::size_t handshakes() const { return handshakes_; }
    // Handshake places held by `address`.
    std::size_t handshakes_from(const boost::asio::ip::address& address) const;

  private:
    std::size_t general_capacity() const;
    std::optional<std::string> take_general(ConnLease& lease, const EndpointId& id);

    ConnLimitSettings settings_;
    std::size_t node_ = 0;
    std::size_t handshakes_ = 0;
    std::size_t general_ = 0;
    std::map<boost::asio::ip::address, std::size_t> handshakes_by_address_;
    std::map<boost::asio::ip::address, std::size_t> handshakes_by_prefix_;
    std::map<boost::asio::ip::address, std::size_t> by_address_;
    std::map<EndpointId, std::size_t> by_peer_;
};

}  // namespace harlune::p2p
