// Hostile datagrams against a listening endpoint: the input is split into datagrams (2-byte length
// prefixes) that arrive from one of four sources; the endpoint must neither crash nor leak. Server
// paths only: dialled connections have random ids an input cannot know.
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <cstring>

#include "core/p2p/endpoint_core.hpp"

using namespace harlune::p2p;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static SecretKey key = SecretKey::generate();
    boost::asio::io_context io;
    EndpointOptions options;
    options.bind = {boost::asio::ip::make_address_v4("127.0.0.1"), 0};
    options.limits.max_connections = 8;
    options.limits.max_handshakes = 4;
    options.limits.reserved_for_privileged = 2;
    auto core = detail::EndpointCore::create(io.get_executor(), key, options);
    if (!core) return 0;
    {
        detail::EndpointCore::Guard guard(**core);
        (*core)->register_alpn("harlune/fuzz/1", [](Connection) -> boost::asio::awaitable<Result<void>> {
            co_return Result<void>{};
        });
        while (size >= 3) {
            std::size_t len = (static_cast<std::size_t>(data[0]) << 8 | data[1]) % 1500 + 1;
            std::uint8_t source = data[2] % 4;
            data += 3;
            size -= 3;
            len = std::min(len, size);
            sockaddr_in from{};
            from.sin_family = AF_INET;
            from.sin_port = htons(static_cast<std::uint16_t>(40000 + source));
            from.sin_addr.s_addr = htonl(0x7f000001);
            (*core)->on_datagram(data, len, reinterpret_cast<const ngtcp2_sockaddr*>(&from), sizeof from);
            data += len;
            size -= len;
        }
        (*core)->flush_touched();
    }
    (*core)->close();
    io.poll();  // runs what close() posted (the socket close) and expired timers
    return 0;
}
