#include "core/peers/peer_tasks.hpp"

namespace harlune {

boost::asio::awaitable<void> announce_loop(p2p::SecretKey key, AppHandle state, std::string id_text,
                                           gossip::GossipSender sender) {
    // Seam: announcements (build from the status snapshot, sign, broadcast every 30 s) come with the
    // announcement protocol; until then the task ends at once and its key copy is wiped.
    (void)key;
    (void)state;
    (void)id_text;
    (void)sender;
    co_return;
}

boost::asio::awaitable<void> gossip_receive_loop(gossip::GossipReceiver receiver, AppHandle state) {
    (void)state;
    // The subscription is drained for the life of the process so its buffer never holds stale events.
    // Seam: verified announcements of this world are recorded in the peer table with the announcement
    // protocol; every other event is dropped.
    for (;;) {
        // (g++ 12 miscompiles a co_await inside a loop condition, so the test is in the body.)
        auto event = co_await receiver.next();
        if (!event) break;
    }
    co_return;
}

boost::asio::awaitable<void> mirror_sync_loop(AppHandle state, p2p::Endpoint endpoint) {
    // Seam: the journal pull from the primary comes with the journal protocol.
    (void)state;
    (void)endpoint;
    co_return;
}

p2p::ProtocolHandler journal_proto(AppHandle state) {
    return [state](p2p::Connection conn) -> boost::asio::awaitable<p2p::Result<void>> {
        // Seam: serving journal lines comes with the journal protocol; until then the router's drop of
        // the connection closes it.
        (void)conn;
        co_return p2p::Result<void>{};
    };
}

}  // namespace harlune
