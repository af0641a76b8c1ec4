#pragma once
// The per-host directory: every endpoint on this host publishes the address it is bound to in a file
// named by its endpoint id text, so local peers find each other without any outside service. A file is
// only a hint: the TLS handshake proves who answers, so a stale or planted file costs a failed dial at
// worst.
//
// File content: the address as "ip:port" or "[ipv6]:port" and "\n". Written to a temporary sibling and
// renamed into place; removed by the endpoint on a clean close.

#include <boost/asio/ip/udp.hpp>
#include <filesystem>
#include <optional>

#include "core/p2p/endpoint_id.hpp"
#include "core/p2p/result.hpp"

namespace harlune::p2p {

class HostDirectory {
  public:
    // Creates `dir` (owner-only access) when missing. Refuses a path that is not a directory, is owned by
    // another user, or is writable by its group or by every user; the refusal names HARLUNE_P2P_DIR, the
    // setting that picks another directory.
    static Result<HostDirectory> open(const std::filesystem::path& dir);

    // Publishes `bound` for `id`. An unspecified bind address (0.0.0.0 or ::) is published as the
    // loopback address of its family, which every local peer can reach.
    Result<void> publish(const EndpointId& id, const boost::asio::ip::udp::endpoint& bound) const;

    // The address published for `id`, if a well-formed file exists (at most 128 bytes are read).
    std::optional<boost::asio::ip::udp::endpoint> lookup(const EndpointId& id) const;

    // Removes the file of `id` if it still holds the address published for `bound` (a newer endpoint
    // with the same key may have replaced it); a missing file is fine.
    void remove(const EndpointId& id, const boost::asio::ip::udp::endpoint& bound) const;

    const std::filesystem::path& path() const { return dir_; }

  private:
    explicit HostDirectory(std::filesystem::path dir) : dir_(std::move(dir)) {}
    std::filesystem::path dir_;
};

}  // namespace harlune::p2p
