#include "core/peers/peer_info.hpp"

#include <algorithm>

#include "core/peers/announce.hpp"

namespace harlune {

RecordOutcome record_peer(PeerTable& table, const Announce& announce, std::uint64_t now, std::size_t limit) {
    auto it = table.find(announce.endpoint_id);
    if (it == table.end()) {
        if (table.size() >= limit) {
            // One pass over at most `limit` entries, and only for a verified new sender while full.
            auto oldest = std::min_element(table.begin(), table.end(), [](const auto& a, const auto& b) {
                return a.second.last_seen < b.second.last_seen;
            });
            if (oldest == table.end() || oldest->second.last_seen + kStaleSeconds >= now)
                return RecordOutcome::table_full;
            table.erase(oldest);
        }
        it = table.emplace(announce.endpoint_id, PeerInfo{}).first;
    }
    PeerInfo& info = it->second;
    info.seq = announce.seq;
    info.settled_seq = announce.settled_seq;
    info.endpoint_id = announce.endpoint_id;
    info.last_seen = now;
    info.verified = true;
    return RecordOutcome::recorded;
}

std::optional<std::string> PeerTableFullWarning::refused(std::uint64_t now_s, std::size_t limit) {
    if (last_s_ && now_s < *last_s_ + kRepeatSeconds) return std::nullopt;
    last_s_ = now_s;
    return "peer table full (" + std::to_string(limit) +
           " entries): announcements from new senders are not recorded";
}

}  // namespace harlune
