#pragma once
// The serving side of the journal pull: one connection, one bidirectional stream. The puller sends its
// start seq as 8 bytes little-endian and finishes; the server answers with its stored journal lines from
// that seq on, each followed by "\n", and finishes. A puller that may not read is closed with code 1
// "not allowed" before anything is read or written.
//
// What one pull may cost is bounded: the reply is read from the file and sent a chunk at a time (never
// the whole reply in memory), the pulls served at once are bounded (PullSlots; a pull past a bound is
// closed with code 0 and no reason before anything is read or written, the close a connection gets when
// its handler drops it), and every wait on the puller has a deadline, after which the connection is
// closed the same way.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/p2p/endpoint.hpp"
#include "core/p2p/result.hpp"
#include "core/p2p/router.hpp"
#include "core/peers/pull_slots.hpp"
#include "core/shell/app_state.hpp"

namespace harlune {

// A request longer than this is refused by the stream read (no reply).
inline constexpr std::size_t kJournalRequestMax = 16;

struct JournalServeLimits {
    PullLimits pulls;
    // Reply bytes gathered per write (a line is never split, so one write may be longer).
    std::size_t write_chunk = 64 * 1024;
    // From admission until the whole request has been read.
    std::chrono::milliseconds request_timeout{30'000};
    // For each chunk to be taken by the connection; it waits only while the puller does not read.
    std::chrono::milliseconds write_timeout{60'000};
    // After the reply is finished, for the puller's close. At most the connection's send buffer is
    // still unacknowledged then.
    std::chrono::milliseconds close_timeout{60'000};
};

// The start seq of a request: its first 8 bytes little-endian; 0 when fewer than 8 came. Pure.
std::uint64_t journal_request_from(std::string_view request);

// Serves one pull on `connection` within `slots`. Holds the engine read lock only to open the journal
// and take its length; the lines up to that length are then read and sent without the lock. A journal
// that cannot be opened, or whose reading fails before the first bytes were sent, gives an empty reply;
// a reading failure after that resets the stream, so the puller never takes a cut reply for a whole one.
// Ends when the puller closes, the transport gives up or a deadline passes; an error of the stream
// (reset, request over 16 bytes, peer gone) goes back to the router.
boost::asio::awaitable<p2p::Result<void>> serve_journal(AppHandle state, p2p::Connection connection,
                                                        std::shared_ptr<PullSlots> slots,
                                                        JournalServeLimits limits = {});

// The handler of "harlune/journal/1" connections: serve_journal for each, all sharing one PullSlots.
p2p::ProtocolHandler journal_proto(AppHandle state, JournalServeLimits limits);

}  // namespace harlune
