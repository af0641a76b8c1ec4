#include "core/peers/pull_slots.hpp"

#include <cassert>
#include <utility>

namespace harlune {

struct PullSlots::Counts {
    explicit Counts(PullLimits l) : limits(l) {}
    const PullLimits limits;
    std::mutex mu;
    std::map<std::string, std::size_t> per_peer;  // (mu) only peers with a pull running: bounded by the slots
    std::size_t unlisted = 0;                     // (mu)
};

PullSlots::PullSlots(PullLimits limits) : counts_(std::make_shared<Counts>(limits)) {}

PullSlots::Ticket::Ticket(std::shared_ptr<Counts> counts, std::string peer, bool listed)
    : counts_(std::move(counts)), peer_(std::move(peer)), listed_(listed) {}

PullSlots::Ticket::~Ticket() {
    if (!counts_) return;  // moved from
    std::lock_guard lock(counts_->mu);
    auto it = counts_->per_peer.find(peer_);
    assert(it != counts_->per_peer.end() && it->second > 0);
    if (--it->second == 0) counts_->per_peer.erase(it);
    if (!listed_) {
        assert(counts_->unlisted > 0);
        --counts_->unlisted;
    }
}

std::optional<PullSlots::Ticket> PullSlots::try_take(const std::string& peer, bool listed) {
    std::lock_guard lock(counts_->mu);
    if (!listed && counts_->unlisted >= counts_->limits.open_read_total) return std::nullopt;
    std::size_t& mine = counts_->per_peer[peer];
    if (mine >= counts_->limits.per_peer) return std::nullopt;
    ++mine;
    if (!listed) ++counts_->unlisted;
    return Ticket(counts_, peer, listed);
}

}  // namespace harlune
