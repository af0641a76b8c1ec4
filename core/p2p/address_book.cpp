#include "core/p2p/address_book.hpp"

#include <algorithm>

namespace harlune::p2p {

namespace {

bool usable(const AddressBook::Address& a) {
    return !a.address().is_unspecified() && a.port() != 0;
}

// Puts `address` first in `list` (at most AddressBook::kPerId long, no duplicates).
void put_first(std::vector<AddressBook::Address>& list, const AddressBook::Address& address) {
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
        if (proven_.size() >= kMaxIds) {
            auto oldest = std::min_element(proven_.begin(), proven_.end(), [](const auto& a, const auto& b) {
                return a.second.used < b.second.used;
            });
            proven_.erase(oldest);
        }
        it = proven_.emplace(id, Proven{}).first;
    }
    put_first(it->second.addresses, address);
    it->second.used = ++clock_;
}

void AddressBook::add_heard(const EndpointId& source, const EndpointId& id, const Address& address) {
    if (!usable(address)) return;
    const PairKey key{id, source};
    auto it = heard_.find(key);
    if (it == heard_.end()) {
        auto& mine = by_source_[source];
        if (mine.size() >= kHeardPerSource) forget_heard({mine.begin()->second, source});
        if (heard_.size() >= kHeardPairs) {
            const auto& [stamp, old_id, old_source] = *heard_age_.begin();
            forget_heard({old_id, old_source});
        }
        it = heard_.emplace(key, Heard{}).first;
    } else {
        heard_age_.erase({it->second.stamp, id, source});
        by_source_[source].erase({it->second.stamp, id});
    }
    put_first(it->second.addresses, address);
    it->second.stamp = ++clock_;
    heard_age_.insert({it->second.stamp, id, source});
    by_source_[source].insert({it->second.stamp, id});
}

void AddressBook::forget_heard(const PairKey& key) {
    auto it = heard_.find(key);
    if (it == heard_.end()) return;
    const auto& [id, source] = key;
    heard_age_.erase({it->second.stamp, id, source});
    auto s = by_source_.find(source);
    s->second.erase({it->second.stamp, id});
    if (s->second.empty()) by_source_.erase(s);
    heard_.erase(it);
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
    for (auto it = heard_.lower_bound({id, kLowestId}); it != heard_.end() && it->first.first == id; ++it) {
        if (it->first.second == id) {
            own = &it->second;
        } else {
            lists.push_back(&it->second);
        }
    }
    std::sort(lists.begin(), lists.end(), [](const Heard* a, const Heard* b) { return a->stamp > b->stamp; });
    std::vector<Address> out;
    auto add = [&out](const Address& a) {
        if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
    };
    if (own != nullptr) {
        for (const Address& a : own->addresses) add(a);
    }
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
        if (out.size() >= places) break;
        add(a);
    }
    return out;
}

}  // namespace harlune::p2p
