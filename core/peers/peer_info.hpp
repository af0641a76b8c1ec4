#pragma once
// One entry of the peer table: what the last accepted announcement of a peer said.

#include <cstddef>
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

// Keyed by endpoint id text, exactly as announced. At most kMaxPeers entries are held; an entry is
// removed only to make room for a new sender once it has gone kStaleSeconds without a refresh.
using PeerTable = std::map<std::string, PeerInfo>;

// Entries the peer table holds at most. Keys cost nothing, so announcements from throwaway keys would
// otherwise grow the table (and the memory) without end; no real world comes near this many nodes.
inline constexpr std::size_t kMaxPeers = 4096;

// A live node announces every 30 s, so an entry not refreshed for three of those periods belongs to a
// node that is gone (or to a key that was used once): a full table may give its place to a new sender.
inline constexpr std::uint64_t kStaleSeconds = 3 * 30;

struct Announce;

enum class RecordOutcome : std::uint8_t {
    recorded,    // inserted or replaced
    table_full,  // a new sender while the table holds `limit` entries, none of them stale: unchanged
};

// Inserts the sender of an accepted announcement, or replaces its entry, with `now` as last seen.
// Nothing compares with the entry it replaces: an older announcement arriving late wins too. A sender
// already in the table is always updated, also when it is full. A new sender finding the table full
// takes the place of the entry refreshed longest ago when that entry was last seen more than
// kStaleSeconds before `now`. Caller holds the peers write lock.
RecordOutcome record_peer(PeerTable& table, const Announce& announce, std::uint64_t now,
                          std::size_t limit = kMaxPeers);

// The one line the receive task logs: that the table is full and new senders are left out. Said at the
// first refusal and then at most once per kRepeatSeconds while refusals go on, never once per message.
class PeerTableFullWarning {
  public:
    static constexpr std::uint64_t kRepeatSeconds = 600;

    // A refusal at monotonic second `now_s`: the warn text when it is due, nothing otherwise.
    std::optional<std::string> refused(std::uint64_t now_s, std::size_t limit = kMaxPeers);

  private:
    std::optional<std::uint64_t> last_s_;
};

}  // namespace harlune
