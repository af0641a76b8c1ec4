#pragma once
// The bounded buffer of events between the network side and one subscriber.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "core/p2p/gossip/event.hpp"

namespace harlune::gossip {

// The network side never waits for a slow subscriber: pushing onto a full queue drops the oldest event,
// and the subscriber's next pop returns Lagged{count of dropped events} before the remaining ones.
// Not thread-safe; the shell guards it.
class EventQueue {
  public:
    explicit EventQueue(std::size_t capacity);

    void push(GossipEvent ev);
    std::optional<GossipEvent> pop();
    std::size_t size() const { return q_.size(); }
    bool empty() const { return q_.empty() && missed_ == 0; }

  private:
    std::size_t capacity_;
    std::deque<GossipEvent> q_;
    std::uint64_t missed_ = 0;
};

}  // namespace harlune::gossip
