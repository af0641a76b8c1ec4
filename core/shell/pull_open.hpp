#pragma once
// The puller's opening of one journal pull, shared by every kind of pull a mirror makes: connect to the
// peer under the journal ALPN, open the stream, send the start seq as 8 bytes little-endian and finish
// the sending side, with the pull's time bounds (PullWatch) watching from the connect on.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/p2p/endpoint.hpp"
#include "core/p2p/result.hpp"
#include "core/shell/mirror_limits.hpp"
#include "core/shell/pull_watch.hpp"

namespace harlune {

// The error a pull reports when its watch ended it: the pass deadline or the minimum pace.
p2p::Error pull_watch_error(bool deadline, const MirrorSyncLimits& limits);

struct OpenPull {
    p2p::Connection connection;
    p2p::Stream stream;
    std::unique_ptr<PullWatch> watch;

    // `error` of an operation on the pull, or, when the watch has ended the pull, the watch's reason.
    p2p::Error failed(const p2p::Error& error, const MirrorSyncLimits& limits) const;
};

// Errors: "invalid endpoint id", or the failing operation's own (told as the watch's when it ended the
// pull); after an error the connection is dropped.
boost::asio::awaitable<p2p::Result<OpenPull>> open_pull(p2p::Endpoint endpoint, const std::string& peer,
                                                        std::uint64_t from, const MirrorSyncLimits& limits,
                                                        std::chrono::steady_clock::time_point deadline);

}  // namespace harlune
