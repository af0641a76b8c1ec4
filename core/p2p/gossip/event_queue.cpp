/*
 * A bounded queue that drops the oldest event when full. A push onto a full queue evicts the front
 * and counts it, and the next pop reports that count as one Lagged event before the rest come out
 * in order.
 */
#include "core/p2p/gossip/event_queue.hpp"

#include <algorithm>

namespace harlune::gossip {

// A capacity of 0 is raised to 1, so a push always keeps the newest event.
EventQueue::EventQueue(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

void EventQueue::push(GossipEvent ev) {
    if (q_.size() >= capacity_) {
        q_.pop_front();
        ++missed_;
    }
    q_.push_back(std::move(ev));
}

std::optional<GossipEvent> EventQueue::pop() {
    // With capacity 2, pushing a, b, c and d drops a and b; the pops then give Lagged{2}, c, d,
    // and then nothing.
    if (missed_ > 0) {
        Lagged l{missed_};
        missed_ = 0;
        return GossipEvent{l};
    }
    if (q_.empty()) return std::nullopt;
    GossipEvent ev = std::move(q_.front());
    q_.pop_front();
    return ev;
}

}  // namespace harlune::gossip
