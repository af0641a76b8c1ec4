#pragma once
// Hands each accepted connection to the handler registered for its ALPN. Incoming connections whose
// ALPN has no handler are refused during the TLS handshake.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/p2p/endpoint.hpp"
#include "core/p2p/result.hpp"

namespace harlune::p2p {

// Runs once per accepted connection, concurrently with the others, on a strand of its own that the
// accept loop posts it to: whatever a handler does, even synchronous work before its first suspension,
// it delays neither the accept loop nor another handler. (It does hold a thread of the endpoint's
// executor while it works synchronously.) When it returns (success or error) or throws, the router
// drops its handle (so the connection closes with code 0 unless the handler closed it or kept a handle).
using ProtocolHandler = std::function<boost::asio::awaitable<Result<void>>(Connection)>;

class Router {
  public:
    explicit Router(Endpoint endpoint);

    // Registers `handler` for `alpn` (1 to 31 bytes, a GnuTLS limit; at most 8 protocols); replaces an
    // earlier one. Allowed before and after spawn; takes effect for handshakes that start afterwards.
    // `max_streams`: streams the dialler may have open at once on one connection (at least 1); the
    // transport refuses more, so a protocol that serves one stream per connection buffers no other.
    Result<void> accept(std::string alpn, ProtocolHandler handler, std::uint64_t max_streams = 1);

    // Starts the accept loop on the endpoint's executor; it runs until the endpoint closes and keeps the
    // endpoint open meanwhile. Call once.
    void spawn();

  private:
    static boost::asio::awaitable<void> accept_loop(Endpoint endpoint);
    Endpoint endpoint_;
};

}  // namespace harlune::p2p
