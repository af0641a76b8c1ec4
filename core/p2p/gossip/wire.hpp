#pragma once
// Frames of the gossip protocol and their byte layout.
//
// Each transport link carries one bidirectional stream; the dialling side opens it. Both directions carry
// a sequence of frames, nothing else:
//
//   frame      = body_len:u16le body            1 <= body_len <= kMaxFrameBody
//   body       = kind:u8 fields                 the fields take exactly the rest of the body
//   kind 1 JOIN        topic[32] addrs           "make me your neighbour on topic"; addrs: the sender's own
//   kind 2 LEAVE       topic[32]                 "I am no longer your neighbour on topic"
//   kind 3 NEIGHBOURS  topic[32] n:u8 hint*n     n <= kMaxHints; peers the sender knows on topic
//   kind 4 MESSAGE     topic[32] origin[32] nonce[16] hops:u8 payload
//                                                payload is the rest of the body, at most 4096 bytes
//   hint       = id[32] addrs
//   addrs      = n:u8 addr*n                     n <= kMaxAddrs
//   addr       = len:u8 text[len]                1 <= len <= kMaxAddrBytes, bytes 0x21..0x7e ("ip:port")
//
// Any other kind, a length out of range, a field running past the body, bytes left over after the last
// field, or a count or text outside its limit makes the frame malformed; the receiver then closes the
// link (there is no resynchronising inside a stream). Unknown kinds are refused rather than skipped: a
// new protocol version gets a new ALPN instead.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "core/p2p/gossip/types.hpp"

namespace harlune::gossip {

inline constexpr std::size_t kFrameHeaderBytes = 2;
inline constexpr std::size_t kMaxAddrs = 4;
inline constexpr std::size_t kMaxAddrBytes = 64;
inline constexpr std::size_t kMaxHints = 8;
// The largest body: a MESSAGE with a full payload.
inline constexpr std::size_t kMaxFrameBody = 1 + 32 + 32 + 16 + 1 + kMaxMessageBytes;

enum class FrameKind : std::uint8_t { join = 1, leave = 2, neighbours = 3, message = 4 };

struct JoinFrame {
    TopicId topic{};
    std::vector<Addr> addrs;
    bool operator==(const JoinFrame&) const = default;
};
struct LeaveFrame {
    TopicId topic{};
    bool operator==(const LeaveFrame&) const = default;
};
struct PeerHint {
    PeerId id{};
    std::vector<Addr> addrs;
    bool operator==(const PeerHint&) const = default;
};
struct NeighboursFrame {
    TopicId topic{};
    std::vector<PeerHint> peers;
    bool operator==(const NeighboursFrame&) const = default;
};
struct MessageFrame {
    TopicId topic{};
    PeerId origin{};
    Nonce nonce{};
    std::uint8_t hops = 0;  // links travelled before this one; the origin sends 0
    Bytes payload;
    bool operator==(const MessageFrame&) const = default;
};
using Frame = std::variant<JoinFrame, LeaveFrame, NeighboursFrame, MessageFrame>;

enum class FrameError : std::uint8_t {
    bad_length = 1,  // body_len 0 or above kMaxFrameBody
    unknown_kind = 2,
    truncated = 3,  // a field runs past the end of the body
    trailing_bytes = 4,
    bad_addr = 5,  // too many addresses, or one empty, too long or with bytes outside 0x21..0x7e
    too_many_hints = 6,
};
std::string_view frame_error_text(FrameError e);

// True when `addr` may travel in a frame.
bool addr_is_valid(std::string_view addr);

// Appends the frame with its length prefix to `out`. The frame must be within the limits above (a frame
// the core built outside them is a bug and aborts).
void encode_frame(const Frame& frame, Bytes& out);
Bytes encode_frame(const Frame& frame);

using DecodeResult = std::variant<Frame, FrameError>;
// Reads one body (without its length prefix).
DecodeResult decode_frame_body(std::span<const std::uint8_t> body);

// Reassembles frames from the byte chunks of one stream. Holds at most one incomplete frame besides the
// chunk being pushed, so its memory is bounded by kMaxFrameBody plus the caller's chunk size.
class FrameReader {
  public:
    void push(std::span<const std::uint8_t> bytes);
    // The next complete frame, an error, or nullopt when more bytes are needed. After an error the reader
    // is spent and keeps returning that error.
    std::optional<DecodeResult> next();

  private:
    Bytes buf_;
    std::size_t pos_ = 0;  // start of the first unread byte in buf_
    std::optional<FrameError> failed_;
};

}  // namespace harlune::gossip
