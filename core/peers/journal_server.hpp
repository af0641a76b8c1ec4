#pragma once
// The serving side of the journal pull: one connection, one bidirectional stream. The puller sends its
// start seq as 8 bytes little-endian and finishes; the server answers with its stored journal lines from
// that seq on, each followed by "\n", and finishes. A puller that may not read is closed with code 1
// "not allowed" before anything is read or written.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/engine/app_state.hpp"
#include "core/p2p/endpoint.hpp"
#include "core/p2p/result.hpp"

namespace harlune {

// A request longer than this is refused by the stream read (no reply).
inline constexpr std::size_t kJournalRequestMax = 16;

// The start seq of a request: its first 8 bytes little-endian; 0 when fewer than 8 came. Pure.
std::uint64_t journal_request_from(std::string_view request);

// Serves one pull on `connection`. Holds the engine read lock only while reading the journal file; a
// journal that cannot be read gives an empty reply. Ends when the puller closes (or the transport
// gives up); an error of the stream (reset, request over 16 bytes, peer gone) goes back to the router.
boost::asio::awaitable<p2p::Result<void>> serve_journal(AppHandle state, p2p::Connection connection);

}  // namespace harlune
