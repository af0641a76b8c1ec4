#pragma once
// One entry of the peer table: what the last accepted announcement of a peer said.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace harlune {

struct PeerInfo {
    std::optional<std::uint64_t> seq;          // the peer's ledger seq
    std::optional<std::uint64_t> settled_seq;  // the peer's settled seq
    std::string endpoint_id;                   // the announced id text
    std::uint64_t last_seen = 0;               // our Unix seconds when it was recorded
    bool verified = false;                     // recorded only after its signature checked out
    // Where its last accepted announcement came from (announce_source): the network of the gossip
    // neighbour that passed it on. Only the share each source holds of a full table is read from it.
    std::string source;
};

// Keyed by endpoint id text, exactly as announced. At most kMaxPeers entries are held; an entry is
// removed only to make room for a new sender (see record_peer).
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
    table_full,  // a new sender while the table holds `limit` entries and no place may go: unchanged
};

// Inserts the sender of an accepted announcement, heard from `source`, or replaces its entry, with `now`
// as last seen and `source` as its source. Nothing compares with the entry it replaces: an older
// announcement arriving late wins too. A sender already in the table is always updated, also when it is
// full. A new sender finding the table full takes the place of
//  1. the entry refreshed longest ago, when that entry was last seen more than kStaleSeconds before
//     `now`; else
//  2. the entry refreshed longest ago of the source that holds most entries, when `source` holds fewer.
// So keys are free but a source holds the table only while no other source speaks: a flood of fresh keys
// through one neighbour gives way to every new sender heard through another, and a source that holds
// no more than the others keeps what it holds. One pass over the table, and only for a new sender while
// full. Caller holds the peers write lock.
RecordOutcome record_peer(PeerTable& table, const Announce& announce, std::uint64_t now,
                          std::string_view source = {}, std::size_t limit = kMaxPeers);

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
