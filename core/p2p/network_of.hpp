#pragma once
// The network an address is counted in wherever one network may hold only a share of something (handshake
// places, the peer table): the /24 of an IPv4 address, the /48 of an IPv6 one, as commonly handed to
// one site. One machine easily has many addresses of its network, rarely addresses of many networks.

#include <boost/asio/ip/address.hpp>
#include <string>
#include <string_view>

namespace harlune::p2p {

boost::asio::ip::address network_of(const boost::asio::ip::address& address);

// The network of a numeric host text ("127.0.0.1", "::1"; a v4-mapped IPv6 address counts as its IPv4
// address) as "a.b.c.0/24" or "x:y:z::/48"; a text that is no address is returned as it is.
std::string network_text(std::string_view host);

}  // namespace harlune::p2p
