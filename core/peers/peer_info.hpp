#pragma once
// One entry of the peer table: what the last accepted announcement of a peer said.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace harlune {

struct PeerInfo {
    std::optional<std::uint64_t> seq;          // the peer's ledger seq
    std::optional<std::uint64_t> settled_seq;  // the peer's settled seq
    std::string endpoint_id;                   // the announced id text
    std::uint64_t last_seen = 0;               // our Unix seconds when it was recorded
};

// Keyed by endpoint id text.
using PeerTable = std::map<std::string, PeerInfo>;

}  // namespace harlune
