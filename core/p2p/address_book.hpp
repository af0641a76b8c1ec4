#pragma once
// Where to dial a peer, kept apart by how each address was learnt, because a node cannot check what
// a third party tells it about someone else:
//  - configured: the hints the node was started with (HARLUNE_P2P_ADDRS); the caller passes them in;
//  - listed: the peer's entry in the per-host directory; the caller passes it in;
//  - proven: addresses from which the peer completed a handshake with its own key, on a connection the
//    node admitted. Newest first, kPerId per id; at most kMaxIds ids besides the kept ones, and the id
//    refreshed least recently is forgotten first;
//  - heard: addresses that another node (the source) passed on, unauthenticated. kPerId per
//    (id, source) pair; at most kHeardPerSource pairs per source (its oldest pair goes first) and
//    kHeardPairs in all (then the oldest pair of the source holding the most goes first), so one chatty
//    source, or many fresh ones, neither fill the table nor push out what a quieter source said.
// Kept ids (the configured, allowlisted and bootstrap ids, fixed when the book is made) are the peers the
// node cannot do without: their proven addresses are never forgotten for another id, and what they say
// about each other, or a kept id about itself, stays outside the heard bounds, so nothing a stranger
// does can push it out. Both are bounded by the number of kept ids.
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
#include <utility>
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

    AddressBook() = default;
    explicit AddressBook(std::set<EndpointId> kept) : kept_(std::move(kept)) {}

    bool kept(const EndpointId& id) const { return kept_.count(id) != 0; }

    // `id` completed a handshake from `address` on an admitted connection: put it first among the proven
    // addresses of `id`.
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
    // Pairs counted against the bounds that `source` stated (its pairs about kept ids are not).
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
    // A source's place in the eviction order: the most pairs first, then the oldest oldest pair.
    struct Load {
        std::size_t pairs = 0;
        std::uint64_t oldest = 0;
        EndpointId source;
        bool operator<(const Load& o) const {
            if (pairs != o.pairs) return pairs > o.pairs;
            if (oldest != o.oldest) return oldest < o.oldest;
            return source < o.source;
        }
    };

    // A pair outside the heard bounds: a kept id about itself, or one kept id about another.
    bool outside_bounds(const PairKey& key) const {
        return kept(key.first) && (key.first == key.second || kept(key.second));
    }
    void forget_heard(const PairKey& key);
    // Takes `source` out of, and puts it back into, the eviction order around a change of its pairs.
    void unload(const EndpointId& source);
    void reload(const EndpointId& source);

    std::set<EndpointId> kept_;
    std::map<EndpointId, Proven> proven_;
    std::size_t proven_strangers_ = 0;  // proven ids that are not kept
    std::map<PairKey, Heard> heard_;
    std::size_t heard_bounded_ = 0;  // pairs of heard_ that count against the bounds
    // Bounded pairs per source by age, (stamp, id), and the sources in eviction order.
    std::map<EndpointId, std::set<std::pair<std::uint64_t, EndpointId>>> by_source_;
    std::set<Load> loads_;
    std::uint64_t clock_ = 0;
};

}  // namespace harlune::p2p
