#pragma once
// Where to dial a peer, kept apart by how each address was learnt, because a node cannot check what
// a third party tells it about someone else:
//  - configured: the hints the node was started with (HARLUNE_P2P_ADDRS); the caller passes them in;
//  - listed: the peer's entry in the per-host directory; the caller passes it in;
//  - proven: addresses from which the peer completed a handshake with its own key. Newest first,
//    kPerId per id, kMaxIds ids; the id refreshed least recently is forgotten first;
//  - heard: addresses that another node (the source) passed on, unauthenticated. kPerId per
//    (id, source) pair; at most kHeardPerSource pairs per source (its oldest pair goes first) and
//    kHeardPairs in all (the oldest pair goes first), so one chatty source neither fills the table
//    nor pushes out what others said.
// candidates() gives the dial list: configured, listed and proven addresses always, and heard ones
// after them, only in the places those leave free. A hint can therefore add attempts but never
// keep the dialler from an address it has from a better source.
//
// Not thread-safe: the endpoint calls it under its own lock.

#include <boost/asio/ip/udp.hpp>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <tuple>
#include <vector>

#include "core/p2p/endpoint_id.hpp"

namespace harlune::p2p {

// A known "endpoint id -> UDP address" pair.
struct AddressHint {
    EndpointId id;
    boost::asio::ip::udp::endpoint address;
};

class AddressBook {
  public:
    using Address = boost::asio::ip::udp::endpoint;

    static constexpr std::size_t kMaxIds = 1024;
    static constexpr std::size_t kPerId = 4;
    static constexpr std::size_t kHeardPairs = 4096;
    static constexpr std::size_t kHeardPerSource = 64;

    // `id` completed a handshake from `address`: put it first among the proven addresses of `id`.
    void add_proven(const EndpointId& id, const Address& address);
    // `source` said that `id` can be reached at `address`. A source naming itself is heard too (its
    // claim about its own address is not checked either), but ranks first among the heard.
    void add_heard(const EndpointId& source, const EndpointId& id, const Address& address);

    // The proven addresses of `id`, newest first; empty when unknown.
    std::vector<Address> proven(const EndpointId& id) const;
    // The heard addresses of `id` in dial order: the id's own claims first, then one address from each
    // source in turn, the source heard from most recently first.
    std::vector<Address> heard(const EndpointId& id) const;

    // The addresses to dial for `id`: `configured` (the hints for `id` among them, in order), `listed`,
    // the proven ones, then heard ones while fewer than `places` are chosen. No duplicates; unusable
    // addresses (unspecified host or port 0) are left out.
    std::vector<Address> candidates(const EndpointId& id, std::span<const AddressHint> configured,
                                    const std::optional<Address>& listed, std::size_t places) const;

    std::size_t proven_ids() const { return proven_.size(); }
    std::size_t heard_pairs() const { return heard_.size(); }
    std::size_t heard_from(const EndpointId& source) const;

  private:
    struct Proven {
        std::vector<Address> addresses;  // newest first
        std::uint64_t used = 0;
    };
    struct Heard {
        std::vector<Address> addresses;  // newest first
        std::uint64_t stamp = 0;
    };
    using PairKey = std::pair<EndpointId, EndpointId>;  // (id, source)

    void forget_heard(const PairKey& key);

    std::map<EndpointId, Proven> proven_;
    std::map<PairKey, Heard> heard_;
    // Heard pairs by age, in all and per source: (stamp, id, source) and source -> (stamp, id).
    std::set<std::tuple<std::uint64_t, EndpointId, EndpointId>> heard_age_;
    std::map<EndpointId, std::set<std::pair<std::uint64_t, EndpointId>>> by_source_;
    std::uint64_t clock_ = 0;
};

}  // namespace harlune::p2p
