/*
 * Keeps the proven and heard address tables and the bookkeeping that bounds them. add_proven
 * evicts the least recently refreshed id that is not kept once kMaxIds strangers are stored. For
 * bounded heard pairs, add_heard keeps a per-source age index (by_source_) and a set of sources
 * ordered by load (loads_). unload and reload must bracket every change to a source's pairs,
 * because loads_ is keyed by its current count and oldest stamp. One counter, clock_, stamps both
 * tables, and heard() and candidates() read them to build dial order.
 */
#include "core/p2p/address_book.hpp"

#include <algorithm>

namespace harlune::p2p {

namespace {

bool usable(const AddressBook::Address& a) {
    // An unspecified host or port 0 cannot be dialled, so such addresses are never stored and
    // never returned by candidates().
    return !a.address().is_unspecified() && a.port() != 0;
}

// Puts `address` first in `list` (at most AddressBook::kPerId long, no duplicates).
void put_first(std::vector<AddressBook::Address>& list, const AddressBook::Address& address) {
    // Any earlier copy is removed first, so a repeated address moves to the front instead of
    // taking two places.
    list.erase(std::remove(list.begin(), list.end(), address), list.end());
    list.insert(list.begin(), address);
    if (list.size() > AddressBook::kPerId) list.resize(AddressBook::kPerId);
}

const EndpointId kLowestId{std::array<std::uint8_t, EndpointId::kSize>{}};

}  // namespace

void AddressBook::add_proven(const EndpointId& id, const Address& address) {
    if (!usable(address)) return;
    auto it = proven_.find(id);
    if (it == proven_.end()) {
        // Only ids outside the kept set count toward kMaxIds; a kept id never triggers an eviction
        // and is never chosen for one.
        if (!kept(id)) {
            if (proven_strangers_ >= kMaxIds) {
                auto oldest = proven_.end();
                // A linear scan for the stranger with the smallest `used` stamp, the one refreshed
                // least recently. A stranger exists whenever the count is at the cap.
                for (auto p = proven_.begin(); p != proven_.end(); ++p) {
                    if (!kept(p->first) && (oldest == proven_.end() || p->second.used < oldest->second.used))
                        oldest = p;
                }
                proven_.erase(oldest);
                --proven_strangers_;
            }
            ++proven_strangers_;
        }
        it = proven_.emplace(id, Proven{}).first;
    }
    put_first(it->second.addresses, address);
    // Every add, even of an address already first, refreshes the id's stamp.
    it->second.used = ++clock_;
}

void AddressBook::add_heard(const EndpointId& source, const EndpointId& id, const Address& address) {
    if (!usable(address)) return;
    const PairKey key{id, source};
    // Bounded pairs take part in eviction and the per-source index; pairs outside the bounds are
    // only stamped.
    const bool bounded = !outside_bounds(key);
    auto it = heard_.find(key);
    if (it == heard_.end()) {
        if (bounded) {
            // The source's own bound first: a source that says too much loses its own oldest word.
            if (heard_from(source) >= kHeardPerSource) {
                forget_heard({by_source_.at(source).begin()->second, source});
            } else if (heard_bounded_ >= kHeardPairs) {
                const Load& heaviest = *loads_.begin();
                forget_heard({by_source_.at(heaviest.source).begin()->second, heaviest.source});
            }
            // Counted once per new bounded pair; forget_heard decrements it, so evicting one pair
            // and adding one leaves the count unchanged.
            ++heard_bounded_;
        }
        it = heard_.emplace(key, Heard{}).first;
    }
    if (bounded) {
        // Must run before the stamp changes: loads_ is keyed by the source's size and oldest
        // stamp, and an erase with changed values would miss the entry.
        unload(source);
        auto& mine = by_source_[source];
        // For a fresh pair the stamp is still 0 and nothing is erased; a repeated pair loses its
        // old entry and moves to the newest end.
        mine.erase({it->second.stamp, id});
        it->second.stamp = ++clock_;
        mine.insert({it->second.stamp, id});
        reload(source);
    } else {
        it->second.stamp = ++clock_;
    }
    put_first(it->second.addresses, address);
}

void AddressBook::forget_heard(const PairKey& key) {
    auto it = heard_.find(key);
    if (it == heard_.end()) return;
    const auto& [id, source] = key;
    if (!outside_bounds(key)) {
        unload(source);
        auto s = by_source_.find(source);
        // Every source with a bounded pair has an entry in by_source_, so this find succeeds.
        s->second.erase({it->second.stamp, id});
        // An emptied set is removed, so unload, reload and heard_from see no entry rather than an
        // empty one.
        if (s->second.empty()) {
            by_source_.erase(s);
        } else {
            reload(source);
        }
        --heard_bounded_;
    }
    heard_.erase(it);
}

void AddressBook::unload(const EndpointId& source) {
    auto s = by_source_.find(source);
    if (s == by_source_.end() || s->second.empty()) return;
    loads_.erase({s->second.size(), s->second.begin()->first, source});
}

void AddressBook::reload(const EndpointId& source) {
    auto s = by_source_.find(source);
    if (s == by_source_.end() || s->second.empty()) return;
    loads_.insert({s->second.size(), s->second.begin()->first, source});
}

std::size_t AddressBook::heard_from(const EndpointId& source) const {
    auto it = by_source_.find(source);
    return it == by_source_.end() ? 0 : it->second.size();
}

std::vector<AddressBook::Address> AddressBook::proven(const EndpointId& id) const {
    auto it = proven_.find(id);
    return it == proven_.end() ? std::vector<Address>{} : it->second.addresses;
}

std::vector<AddressBook::Address> AddressBook::heard(const EndpointId& id) const {
    // The pairs of `id`: its own claim first, then by source, most recent first.
    std::vector<const Heard*> lists;
    const Heard* own = nullptr;
    // Seeks from (id, kLowestId) and walks while the pair's first element is `id`, visiting every
    // source that spoke about `id`.
    for (auto it = heard_.lower_bound({id, kLowestId}); it != heard_.end() && it->first.first == id; ++it) {
        if (it->first.second == id) {
            own = &it->second;
        } else {
            lists.push_back(&it->second);
        }
    }
    // clock_ only increases, so no two pairs share a stamp and the order among sources is strict.
    std::sort(lists.begin(), lists.end(), [](const Heard* a, const Heard* b) { return a->stamp > b->stamp; });
    std::vector<Address> out;
    auto add = [&out](const Address& a) {
        if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
    };
    if (own != nullptr) {
        for (const Address& a : own->addresses) add(a);
    }
    // Round-robin: round r takes each source's r-th newest address, so every source's newest
    // address comes before any source's second.
    for (std::size_t round = 0; round < kPerId; ++round) {
        for (const Heard* h : lists) {
            if (round < h->addresses.size()) add(h->addresses[round]);
        }
    }
    return out;
}

std::vector<AddressBook::Address> AddressBook::candidates(const EndpointId& id,
                                                          std::span<const AddressHint> configured,
                                                          const std::optional<Address>& listed,
                                                          std::size_t places) const {
    std::vector<Address> out;
    auto add = [&out](const Address& a) {
        if (usable(a) && std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
    };
    for (const AddressHint& hint : configured) {
        if (hint.id == id) add(hint.address);
    }
    if (listed) add(*listed);
    for (const Address& a : proven(id)) add(a);
    for (const Address& a : heard(id)) {
        // Checked before each add, so once the configured, listed and proven addresses fill
        // `places`, no heard one is added. Example: places 3 with 4 proven addresses gives those 4
        // and no heard ones.
        if (out.size() >= places) break;
        add(a);
    }
    return out;
}

}  // namespace harlune::p2p
