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
    bool verified = false;                     // recorded only after its signature checked out
};

// Keyed by endpoint id text, exactly as announced. Entries are only inserted or replaced, never removed.
using PeerTable = std::map<std::string, PeerInfo>;

struct Announce;

// Inserts the sender of an accepted announcement, or replaces its entry, with `now` as last seen.
// Nothing compares with the entry it replaces: an older announcement arriving late wins too.
// Caller holds the peers write lock.
void record_peer(PeerTable& table, const Announce& announce, std::uint64_t now);

}  // namespace harlune
