/*
 * Parses the peer-to-peer settings from environment text: socket addresses as ip:port or
 * [ipv6]:port, address hints as id@address in a comma-separated list, and the directory, which
 * defaults to a per-user name under /tmp. endpoint_options_from_env reads HARLUNE_P2P_BIND,
 * HARLUNE_P2P_ADDRS and HARLUNE_P2P_DIR, each optional. A malformed bind or hint value yields
 * InvalidArgument with the variable's name in the message.
 */
#include "core/p2p/settings.hpp"

#include <unistd.h>

#include <boost/asio/ip/address.hpp>
#include <charconv>
#include <cstdlib>
#include <string>

namespace harlune::p2p {
namespace {

namespace ip = boost::asio::ip;

// Only spaces and tabs are trimmed; a newline stays, and the port parse then fails on it.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::optional<unsigned short> parse_port(std::string_view text) {
    // The five-character cap keeps from_chars within unsigned range; "65536" passes this length
    // test and fails the range test below.
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
    return static_cast<unsigned short>(value);
}

}  // namespace

std::filesystem::path default_directory() {
    // The effective uid in the name gives each user a separate default; HostDirectory::open still
    // checks the owner.
    return std::filesystem::path("/tmp") / ("harlune-p2p-" + std::to_string(::geteuid()));
}

// The brackets keep an IPv6 address apart from its port, e.g. [::1]:4000, which is the form
// parse_socket_address accepts.
std::string address_text(const ip::udp::endpoint& address) {
    if (address.address().is_v6())
        return "[" + address.address().to_string() + "]:" + std::to_string(address.port());
    return address.address().to_string() + ":" + std::to_string(address.port());
}

std::optional<ip::udp::endpoint> parse_socket_address(std::string_view text) {
    std::string_view host;
    std::string_view port;
    if (!text.empty() && text.front() == '[') {
        auto close = text.find(']');
        // "]:" must follow the host directly, so "[::1]" alone and "[::1]x80" are both rejected.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return std::nullopt;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
        boost::system::error_code ec;
        auto addr = ip::make_address_v6(std::string(host), ec);
        auto p = parse_port(port);
        if (ec || !p) return std::nullopt;
        return ip::udp::endpoint(addr, *p);
    }
    // The split is at the last colon, and the host must then be IPv4. An unbracketed IPv6 text
    // such as "::1:80" therefore fails, so IPv6 always needs brackets.
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    boost::system::error_code ec;
    auto addr = ip::make_address_v4(std::string(host), ec);
    auto p = parse_port(port);
    if (ec || !p) return std::nullopt;
    return ip::udp::endpoint(addr, *p);
}

std::optional<AddressHint> parse_address_hint(std::string_view text) {
    auto at = text.find('@');
    if (at == std::string_view::npos) return std::nullopt;
    auto id = parse_endpoint_id(text.substr(0, at));
    auto address = parse_socket_address(text.substr(at + 1));
    // Port 0 is refused, as in HostDirectory::lookup, since nothing can be dialled there.
    if (!id || !address || address->port() == 0) return std::nullopt;
    return AddressHint{*id, *address};
}

Result<std::vector<AddressHint>> parse_address_hints(std::string_view text) {
    std::vector<AddressHint> hints;
    while (!text.empty()) {
        auto comma = text.find(',');
        auto entry = trim(text.substr(0, comma));
        // Without a comma the entry is the whole rest of the text, and the text becomes empty,
        // which ends the loop.
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        // Blank entries are skipped, so a trailing comma or "a, ,b" is accepted.
        if (entry.empty()) continue;
        auto hint = parse_address_hint(entry);
        if (!hint) {
            return make_error(Errc::InvalidArgument,
                              "bad address hint \"" + std::string(entry) + "\" (expected id@ip:port)");
        }
        hints.push_back(*hint);
    }
    return hints;
}

Result<EndpointOptions> endpoint_options_from_env() {
    EndpointOptions options;
    options.directory = default_directory();
    // A variable that is set but blank trims to empty, fails to parse and is refused rather than
    // ignored.
    if (const char* bind = std::getenv("HARLUNE_P2P_BIND")) {
        auto address = parse_socket_address(trim(bind));
        if (!address) {
            return make_error(Errc::InvalidArgument, "HARLUNE_P2P_BIND: bad address \"" + std::string(bind) +
                                                         "\" (expected ip:port)");
        }
        options.bind = *address;
    }
    if (const char* addrs = std::getenv("HARLUNE_P2P_ADDRS")) {
        auto hints = parse_address_hints(addrs);
        // The hint error already names the bad entry; the prefix adds which variable held it.
        if (!hints) return make_error(Errc::InvalidArgument, "HARLUNE_P2P_ADDRS: " + hints.error().message);
        options.hints = std::move(hints.value());
    }
    // The directory is taken as given; its ownership and mode are checked only when
    // HostDirectory::open uses it.
    if (const char* dir = std::getenv("HARLUNE_P2P_DIR")) options.directory = dir;
    return options;
}

}  // namespace harlune::p2p
