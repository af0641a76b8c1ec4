#include "core/peers/peer_info.hpp"

#include "core/peers/announce.hpp"

namespace harlune {

void record_peer(PeerTable& table, const Announce& announce, std::uint64_t now) {
    PeerInfo info;
    info.seq = announce.seq;
    info.settled_seq = announce.settled_seq;
    info.endpoint_id = announce.endpoint_id;
    info.last_seen = now;
    info.verified = true;
    table[announce.endpoint_id] = std::move(info);
}

}  // namespace harlune
