#pragma once
// Bounded memory of message ids already delivered on one topic.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>
#include <utility>

#include "core/p2p/gossip/types.hpp"

namespace harlune::gossip {

// Each id is remembered for ttl_ms after its first sighting, and at most `capacity` ids at once; when
// full, the oldest id is forgotten early. An ordered set rather than a hash set: ids are chosen by remote
// peers, so bucket flooding must not be possible. `now_ms` must not go backwards between calls (a
// smaller value is treated as the largest seen so far).
class SeenCache {
  public:
    SeenCache(std::size_t capacity, std::uint64_t ttl_ms);

    // Records `id`; true when it was not remembered yet (the message is new).
    bool insert(const MessageId& id, std::uint64_t now_ms);
    bool contains(const MessageId& id, std::uint64_t now_ms);
    std::size_t size() const { return ids_.size(); }

  private:
    void expire(std::uint64_t now_ms);

    std::size_t capacity_;
    std::uint64_t ttl_ms_;
    std::uint64_t now_ms_ = 0;
    std::deque<std::pair<std::uint64_t, MessageId>> order_;  // (expiry, id), expiry ascending
    std::set<MessageId> ids_;
};

}  // namespace harlune::gossip
