/*
 * Remembers message ids with an ordered set for lookups and a deque of (expiry, id) pairs in
 * insertion order. Each expiry is the clamped clock plus one fixed ttl, so the deque stays sorted
 * and both expiry and capacity eviction pop only its front.
 */
#include "core/p2p/gossip/seen_cache.hpp"

#include <algorithm>
#include <cstdlib>

namespace harlune::gossip {

SeenCache::SeenCache(std::size_t capacity, std::uint64_t ttl_ms)
    : capacity_(std::max<std::size_t>(capacity, 1)), ttl_ms_(ttl_ms) {}

void SeenCache::expire(std::uint64_t now_ms) {
    now_ms_ = std::max(now_ms_, now_ms);
    while (!order_.empty() && order_.front().first <= now_ms_) {
        ids_.erase(order_.front().second);
        order_.pop_front();
    }
}

bool SeenCache::insert(const MessageId& id, std::uint64_t now_ms) {
    expire(now_ms);
    if (ids_.contains(id)) return false;
    if (ids_.size() >= capacity_) {
        ids_.erase(order_.front().second);
        order_.pop_front();
    }
    ids_.insert(id);
    order_.emplace_back(now_ms_ + ttl_ms_, id);
    // order_ and ids_ hold the same ids.
    if (order_.size() != ids_.size()) std::abort();
    return true;
}

bool SeenCache::contains(const MessageId& id, std::uint64_t now_ms) {
    expire(now_ms);
    return ids_.contains(id);
}

}  // namespace harlune::gossip
