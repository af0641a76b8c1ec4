// The announce task and the gossip receive task: both drop every failure without a word; the one line
// either logs is the receive task's warning that the peer table is full.
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <type_traits>
#include <variant>

#include "core/peers/announce.hpp"
#include "core/peers/announce_source.hpp"
#include "core/peers/peer_info.hpp"
#include "core/shell/log.hpp"
#include "core/shell/peer_tasks.hpp"
#include "core/shell/snapshot.hpp"
#include "core/util/time.hpp"

namespace harlune {

namespace asio = boost::asio;

asio::awaitable<void> announce_loop(p2p::SecretKey key, AppHandle state, std::string id_text,
                                    gossip::GossipSender sender) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto deadline = std::chrono::steady_clock::now();  // first tick at once; late ticks follow back to back
    for (;;) {
        timer.expires_at(deadline);
        co_await timer.async_wait(asio::use_awaitable);
        deadline += kAnnouncePeriod;
        try {
            Status status = co_await snapshot_status(state);  // its locks are released on return
            Announce announce{id_text, status.ledger_seq, status.settled_seq, unix_now(),
                              state->config.world_id};
            std::string message = signed_announcement(key, announce);
            // Over 4096 bytes or a closed gossip layer: this announcement is lost; the next tick tries anew.
            (void)sender.broadcast(message);
        } catch (const std::exception&) {
            // Dropped like every other failure of this task.
        }
    }
}

asio::awaitable<void> gossip_receive_loop(gossip::GossipReceiver receiver, AppHandle state) {
    PeerTableFullWarning warning;
    const auto started = std::chrono::steady_clock::now();
    for (;;) {
        // (g++ 12 miscompiles a co_await inside a loop condition, so the test is in the body.)
        auto event = co_await receiver.next();
        if (!event) break;  // the topic's stream ended; the table keeps its entries
        const auto* received = std::get_if<gossip::Received>(&*event);
        if (received == nullptr) continue;  // neighbour changes and lag notices
        // Only the signature names the sender; the neighbour that passed the message on is its source,
        // which bounds what keys heard through one network keep of a full table.
        std::string_view content(reinterpret_cast<const char*>(received->content.data()),
                                 received->content.size());
        // The signature check below is the costly step; what reaches it came within the gossip layer's
        // frame budgets per link and per remote host, so they bound it too.
        auto announce = accept_announcement(content, state->config.world_id);
        if (!announce) continue;
        RecordOutcome outcome;
        {
            auto peers = co_await state->peers.write();
            outcome = record_peer(*peers, *announce, unix_now(), announce_source(*received));
        }
        if (outcome == RecordOutcome::table_full) {
            const auto elapsed = std::chrono::steady_clock::now() - started;
            const auto now_s = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
            if (auto line = warning.refused(static_cast<std::uint64_t>(now_s))) {
                co_await log_event(state, "warn", std::move(*line));
            }
        }
    }
}

}  // namespace harlune
