/*
 * Records verified announcements in a peer table keyed by endpoint id and bounded by `limit`. It
 * also spaces out the warning given when a full table refuses a sender. When the table is full, a
 * new sender first takes the place of an entry unseen for over kStaleSeconds. Otherwise it takes
 * the oldest entry of the source holding the most entries, but only if that source holds more than
 * the newcomer's own.
 */
#include "core/peers/peer_info.hpp"

#include <unordered_map>

#include "core/peers/announce.hpp"

namespace harlune {

namespace {

// The entry a new sender from `source` takes the place of in a full table, if any.
PeerTable::iterator place_for_newcomer(PeerTable& table, std::string_view source, std::uint64_t now) {
    struct Tally {
        std::size_t entries = 0;
        PeerTable::iterator oldest;
    };
    // The keys view the table's own source strings, which stay in place because nothing is changed
    // during this scan.
    std::unordered_map<std::string_view, Tally> sources;
    auto stalest = table.end();
    for (auto it = table.begin(); it != table.end(); ++it) {
        if (stalest == table.end() || it->second.last_seen < stalest->second.last_seen) stalest = it;
        Tally& t = sources[it->second.source];
        // The first entry of a source sets oldest; later ones replace it only when seen earlier.
        if (t.entries++ == 0 || it->second.last_seen < t.oldest->second.last_seen) t.oldest = it;
    }
    if (stalest != table.end() && stalest->second.last_seen + kStaleSeconds < now) return stalest;
    const Tally* most = nullptr;
    for (const auto& [name, t] : sources) {
        // Equal counts go to the source whose oldest entry is older.
        if (most == nullptr || t.entries > most->entries ||
            (t.entries == most->entries && t.oldest->second.last_seen < most->oldest->second.last_seen))
            most = &t;
    }
    auto own = sources.find(source);
    const std::size_t held = own == sources.end() ? 0 : own->second.entries;
    // With source A holding 3 entries and B holding 1, a newcomer from A is refused (3 is not
    // above 3), while one from B replaces A's oldest entry.
    if (most == nullptr || most->entries <= held) return table.end();
    return most->oldest;
}

}  // namespace

RecordOutcome record_peer(PeerTable& table, const Announce& announce, std::uint64_t now,
                          std::string_view source, std::size_t limit) {
    auto it = table.find(announce.endpoint_id);
    if (it == table.end()) {
        if (table.size() >= limit) {
            auto place = place_for_newcomer(table, source, now);
            if (place == table.end()) return RecordOutcome::table_full;
            table.erase(place);
        }
        it = table.emplace(announce.endpoint_id, PeerInfo{}).first;
    }
    PeerInfo& info = it->second;
    // A known sender's entry is overwritten by each accepted announcement, including its source.
    info.seq = announce.seq;
    info.settled_seq = announce.settled_seq;
    info.endpoint_id = announce.endpoint_id;
    info.last_seen = now;
    info.verified = true;
    info.source = std::string(source);
    return RecordOutcome::recorded;
}

std::optional<std::string> PeerTableFullWarning::refused(std::uint64_t now_s, std::size_t limit) {
    // After a warning at second t, nothing is returned before t + kRepeatSeconds.
    if (last_s_ && now_s < *last_s_ + kRepeatSeconds) return std::nullopt;
    last_s_ = now_s;
    return "peer table full (" + std::to_string(limit) +
           " entries): announcements from new senders are not recorded";
}

}  // namespace harlune
