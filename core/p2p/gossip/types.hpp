#pragma once
// Identifiers and fixed limits shared by the gossip core and its network shell.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace harlune::gossip {

// The largest message a subscriber may broadcast; larger ones are refused, never cut.
inline constexpr std::size_t kMaxMessageBytes = 4096;

// A node's endpoint id: its 32-byte Ed25519 public key. The transport authenticates it on every link.
using PeerId = std::array<std::uint8_t, 32>;
// A topic: 32 opaque bytes chosen by the application (the daemon hashes its world id).
using TopicId = std::array<std::uint8_t, 32>;
// Duplicate-suppression key of one broadcast (see message_id.hpp).
using MessageId = std::array<std::uint8_t, 32>;
// Random bytes the origin puts into each broadcast so that equal payloads stay distinct messages.
using Nonce = std::array<std::uint8_t, 16>;
// One transport connection with its stream, numbered by the shell; never reused while the state lives.
using LinkId = std::uint64_t;
using Bytes = std::vector<std::uint8_t>;
// A dialable transport address as text, "ip:port" or "[ip6]:port"; the core only takes its host part
// (addr_host), to bound what one machine may send.
using Addr = std::string;

// The host of an address text: what is before the last ':' with IPv6 brackets removed ("::1" for
// "[::1]:7"); the whole text when it has no ':'.
std::string addr_host(std::string_view addr);

// Refusals of the gossip interface.
enum class GossipError : std::uint8_t {
    message_too_large = 1,  // broadcast of more than kMaxMessageBytes
    not_subscribed = 2,     // broadcast or quit on a topic this node has not joined
    too_many_topics = 3,    // join beyond GossipOptions::max_topics
    closed = 4,             // the gossip layer has stopped
};

std::string_view gossip_error_text(GossipError e);

}  // namespace harlune::gossip
