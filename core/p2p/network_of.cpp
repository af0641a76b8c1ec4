/*
 * Maps an address to the network it counts in by zeroing its host bits: the low 8 bits of IPv4, or
 * bytes 6 to 15 of IPv6.
 */
#include "core/p2p/network_of.hpp"

#include <algorithm>

namespace harlune::p2p {

namespace ip = boost::asio::ip;

ip::address network_of(const ip::address& address) {
    if (address.is_v4()) return ip::address_v4(address.to_v4().to_uint() & 0xffffff00u);
    auto bytes = address.to_v6().to_bytes();
    // Keeping bytes 0 to 5 keeps 48 bits, e.g. 2001:db8:1:2::5 becomes 2001:db8:1::.
    std::fill(bytes.begin() + 6, bytes.end(), 0);
    return ip::address_v6(bytes);
}

std::string network_text(std::string_view host) {
    boost::system::error_code ec;
    ip::address address = ip::make_address(std::string(host), ec);
    if (ec) return std::string(host);
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = ip::make_address_v4(ip::v4_mapped, address.to_v6());
    return network_of(address).to_string() + (address.is_v4() ? "/24" : "/48");
}

}  // namespace harlune::p2p
