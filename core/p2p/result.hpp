#pragma once
// Refusals and failures of the peer-to-peer layer, as values.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/util/error.hpp"

namespace harlune::p2p {

// How a connection ended. `by` names the side that ended it; `application` tells whether `code` is an
// application code given to Connection::close (true) or a QUIC transport error code (false).
struct CloseInfo {
    enum class By : std::uint8_t {
        Local,    // this side's application closed it (Connection::close, the last handle dropped)
        Peer,     // the peer sent a CONNECTION_CLOSE
        Library,  // this side's transport ended it: idle or handshake time-out, protocol error, endpoint
                  // closed
    };
    By by = By::Library;
    bool application = false;
    std::uint64_t code = 0;
    std::string reason;  // at most 1024 bytes, as the peer sent it

    // One line for logs, e.g. "closed by peer with code 1: not allowed".
    std::string describe() const;
};

enum class Errc : std::uint8_t {
    InvalidArgument,    // malformed id text, setting, ALPN or address
    NoAddress,          // no address is known for the endpoint id
    ConnectFailed,      // every dial attempt failed: time-out, TLS refusal, unknown ALPN, wrong peer key
    ConnectionClosed,   // the connection is closed; Error::close tells how
    StreamReset,        // the peer reset its sending side; Error::stream_code holds its code
    StreamStopped,      // the peer no longer reads this stream; Error::stream_code holds its code
    StreamFinished,     // write after finish, or read after the end was already delivered
    ReadLimitExceeded,  // the stream carried more bytes than the reader accepts
    LimitReached,       // too many connections or streams
    EndpointClosed,     // Endpoint::close ran, or the last Endpoint handle went away
    Io,                 // socket or file error
};

struct Error {
    Errc code = Errc::Io;
    std::string message;                       // complete text, ready for a log line
    std::optional<CloseInfo> close;            // set with Errc::ConnectionClosed
    std::optional<std::uint64_t> stream_code;  // set with StreamReset and StreamStopped

    const std::string& what() const { return message; }
};

// A value or an Error: the library's one result type with this layer's error.
template <class T>
using Result = harlune::Result<T, Error>;

inline Error make_error(Errc code, std::string message) {
    return Error{code, std::move(message), {}, {}};
}

// The daemon-wide error for a failure carried out of this layer: the same text, and the code kept.
harlune::Error to_error(const Error& error);

}  // namespace harlune::p2p
