#pragma once
// Addresses learnt at run time, per endpoint id: from authenticated incoming connections, from
// successful dials and from hints of the gossip layer. Bounded: at most kMaxIds ids with at most
// kPerId addresses each; the id used least recently is forgotten first. Not thread-safe: the endpoint
// calls it under its own lock.

#include <boost/asio/ip/udp.hpp>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "core/p2p/endpoint_id.hpp"

namespace harlune::p2p {

class AddressBook {
  public:
    static constexpr std::size_t kMaxIds = 1024;
    static constexpr std::size_t kPerId = 4;

    // Puts `address` first for `id` (the latest is tried first).
    void add(const EndpointId& id, const boost::asio::ip::udp::endpoint& address);

    // The addresses for `id`, latest first; empty when unknown.
    std::vector<boost::asio::ip::udp::endpoint> lookup(const EndpointId& id) const;

    std::size_t size() const { return entries_.size(); }

  private:
    struct Entry {
        std::vector<boost::asio::ip::udp::endpoint> addresses;  // latest first
        std::uint64_t used = 0;
    };
    std::map<EndpointId, Entry> entries_;
    std::uint64_t clock_ = 0;
};

}  // namespace harlune::p2p
