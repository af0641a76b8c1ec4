#include "core/p2p/address_book.hpp"

#include <algorithm>

namespace harlune::p2p {

void AddressBook::add(const EndpointId& id, const boost::asio::ip::udp::endpoint& address) {
    auto it = entries_.find(id);
    if (it == entries_.end()) {
        if (entries_.size() >= kMaxIds) {
            auto oldest =
                std::min_element(entries_.begin(), entries_.end(),
                                 [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
            entries_.erase(oldest);
        }
        it = entries_.emplace(id, Entry{}).first;
    }
    auto& list = it->second.addresses;
    list.erase(std::remove(list.begin(), list.end(), address), list.end());
    list.insert(list.begin(), address);
    if (list.size() > kPerId) list.resize(kPerId);
    it->second.used = ++clock_;
}

std::vector<boost::asio::ip::udp::endpoint> AddressBook::lookup(const EndpointId& id) const {
    auto it = entries_.find(id);
    if (it == entries_.end()) return {};
    return it->second.addresses;
}

}  // namespace harlune::p2p
