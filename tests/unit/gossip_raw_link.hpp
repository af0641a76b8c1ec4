#pragma once
// A hostile gossip neighbour for loopback tests: a bare connection under the gossip ALPN whose frames
// the test writes by hand, with none of the gossip layer's own limits.

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "core/p2p/endpoint.hpp"
#include "core/p2p/gossip/gossip.hpp"
#include "core/p2p/gossip/wire.hpp"

namespace harlune::gossip::testing {

// Dials `to` from `from` and opens the link's stream (the dialling side opens it).
inline boost::asio::awaitable<p2p::Result<p2p::Stream>> open_raw_link(p2p::Endpoint from,
                                                                      p2p::EndpointId to) {
    auto conn = co_await from.connect(to, std::string(kGossipAlpn));
    if (!conn) co_return conn.error();
    co_return co_await conn->open_bi();  // the stream keeps its connection
}

// Writes `frames` in order as one write.
inline boost::asio::awaitable<p2p::Result<void>> write_frames(p2p::Stream stream, std::vector<Frame> frames) {
    Bytes bytes;
    for (const Frame& f : frames) encode_frame(f, bytes);
    co_return co_await stream.write_all(bytes);
}

// A broadcast as its origin sends it; `n` makes the message id distinct for equal payloads.
inline MessageFrame origin_message(const TopicId& topic, const p2p::EndpointId& origin, std::uint64_t n,
                                   std::string_view payload) {
    MessageFrame m{topic, origin.bytes(), {}, 0, Bytes(payload.begin(), payload.end())};
    for (std::size_t i = 0; i < 8; ++i) m.nonce[i] = static_cast<std::uint8_t>(n >> (8 * i));
    return m;
}

}  // namespace harlune::gossip::testing
