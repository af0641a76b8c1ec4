#pragma once
// The serving side of the journal pull: one connection, one bidirectional stream. The puller sends its
// start seq as 8 bytes little-endian and finishes; the server answers with its stored journal lines from
// that seq on, each followed by "\n", and finishes. A puller that may not read is closed with code 1
// "not allowed" before anything is read or written.
//
// What one pull may cost is bounded:
// - the reply is at most `reply_max` bytes of whole lines (the server stops before the line that would
//   pass it; the puller pulls again from after the last line it got);
// - it starts at its seq through a sparse index of seq to file offset (JournalSeqIndex), not by reading
//   every line before it;
// - it is read from the file a chunk at a time on a small pool of threads of its own (never on the
//   threads that carry connections), and one chunk at a time is held by the server; the next chunk is
//   written only once the reply bytes the puller has not acknowledged are below kJournalReplyHeldMax;
// - the pulls served at once are bounded (PullSlots): a pull past a bound takes the place of the oldest
//   stalled pull of its own id (closed with code 0 "replaced by a newer pull of this peer") or, when
//   none is stalled, is closed with code 0 and the refusal's reason ("busy: 2 pulls of this peer in
//   progress") before anything is read or written;
// - every wait on the puller has a deadline, the whole pull has one, and a reply that moves slower than
//   the minimum pace (PullPaceLimits) is ended; each closes the connection the same way.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/p2p/endpoint.hpp"
#include "core/p2p/result.hpp"
#include "core/p2p/router.hpp"
#include "core/peers/journal_pull.hpp"
#include "core/peers/pull_slots.hpp"
#include "core/shell/app_state.hpp"

namespace harlune {

// Reply bytes a pull may hold unacknowledged in the transport's send buffer (16 chunks of 64 KiB): a
// puller that stalls keeps at most this much of the server's memory, and one on a link of 50 ms round
// trip still gets about 20 MB/s.
inline constexpr std::size_t kJournalReplyHeldMax = std::size_t{1} << 20;

struct JournalServeLimits {
    PullLimits pulls;
    // Reply bytes gathered per write (a line is never split, so one write may be longer).
    std::size_t write_chunk = 64 * 1024;
    // Bytes of whole lines per reply.
    std::size_t reply_max = kJournalReplyMax;
    // Bytes of journal between two points of the seq index: the most a pull reads before its first line.
    std::uint64_t index_spacing = 64 * 1024;
    // From admission until the whole request has been read.
    std::chrono::milliseconds request_timeout{30'000};
    // For each chunk to be taken by the connection; it waits only while the puller does not read.
    std::chrono::milliseconds write_timeout{60'000};
    // After the reply is finished, for the puller's close. At most the connection's send buffer is
    // still unacknowledged then.
    std::chrono::milliseconds close_timeout{60'000};
    // The whole pull, from admission to the puller's close.
    std::chrono::milliseconds pull_timeout{600'000};
    // The slowest reply kept while it is being written.
    PullPaceLimits pace;
};

// The start seq of a request: its first 8 bytes little-endian; 0 when fewer than 8 came. Pure.
std::uint64_t journal_request_from(std::string_view request);

// What the pulls of one server share: their limits, slots, seq index and reading threads.
struct JournalServing;

// Serves one pull on `connection`. Holds the engine read lock only to open the journal and take its
// length; the lines up to that length are then read and sent without the lock. A journal that cannot
// be opened, or whose reading fails before the first bytes were sent, gives an empty reply; a reading
// failure after that resets the stream, so the puller never takes a cut reply for a whole one.
// Ends when the puller closes, the transport gives up or a time bound passes; an error of the stream
// (reset, request over 16 bytes, peer gone) goes back to the router.
boost::asio::awaitable<p2p::Result<void>> serve_journal(AppHandle state, p2p::Connection connection,
                                                        std::shared_ptr<JournalServing> serving);

// The handler of "harlune/journal/1" connections: serve_journal for each, all sharing one JournalServing.
p2p::ProtocolHandler journal_proto(AppHandle state, JournalServeLimits limits);

}  // namespace harlune
