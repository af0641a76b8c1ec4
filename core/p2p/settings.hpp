#pragma once
// Endpoint settings from the environment, and the text forms they use.
//
//   HARLUNE_P2P_BIND   address to bind: "ip:port" or "[ipv6]:port" (numeric); default 0.0.0.0:0
//   HARLUNE_P2P_ADDRS  comma-separated hints "id@ip:port"; blanks around entries are ignored
//   HARLUNE_P2P_DIR    per-host directory; default default_directory(); set but empty: no directory

#include <boost/asio/ip/udp.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/p2p/endpoint.hpp"
#include "core/p2p/result.hpp"

namespace harlune::p2p {

// "/tmp/harlune-p2p-{uid}": one directory per user, created with owner-only access.
std::filesystem::path default_directory();

// The text form of an address: "a.b.c.d:port" or "[v6]:port".
std::string address_text(const boost::asio::ip::udp::endpoint& address);

// Reads that form, numeric addresses only; nothing else.
std::optional<boost::asio::ip::udp::endpoint> parse_socket_address(std::string_view text);

// One "id@ip:port" hint.
std::optional<AddressHint> parse_address_hint(std::string_view text);

// A comma-separated list of hints; the first bad entry is an InvalidArgument error naming it.
Result<std::vector<AddressHint>> parse_address_hints(std::string_view text);

// EndpointOptions with the defaults above and the three variables applied. A malformed variable is an
// InvalidArgument error naming it.
Result<EndpointOptions> endpoint_options_from_env();

}  // namespace harlune::p2p
