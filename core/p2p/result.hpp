#pragma once
// Refusals and failures of the peer-to-peer layer, as values.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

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

// A value or an Error. Accessing the wrong alternative is a bug and aborts (std::get throws).
template <class T>
class [[nodiscard]] Result {
  public:
    // Asio's co_spawn needs a default value; it holds an error until assigned.
    Result() : v_(std::in_place_index<1>, Error{Errc::InvalidArgument, "no result", {}, {}}) {}
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const Error& error() const { return std::get<1>(v_); }

  private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error error) : e_(std::move(error)) {}

    bool ok() const { return !e_.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return *e_; }

  private:
    std::optional<Error> e_;
};

inline Error make_error(Errc code, std::string message) {
    return Error{code, std::move(message), {}, {}};
}

}  // namespace harlune::p2p
