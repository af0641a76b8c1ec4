#include "core/peers/pull_slots.hpp"

#include <algorithm>
#include <cassert>
#include <utility>

namespace harlune {

struct PullSlots::Slot {
    std::string peer;
    bool listed = false;
    std::function<void()> replaced;  // (Counts::mu) taken out when the slot is replaced
    std::atomic<bool> stalled{false};
    bool held = true;  // (Counts::mu) false once released or replaced
};

struct PullSlots::Counts {
    explicit Counts(PullLimits l) : limits(l) {}
    const PullLimits limits;
    std::mutex mu;
    // (mu) the held slots of each peer with a pull running, oldest first: bounded by the slots
    std::map<std::string, std::vector<std::shared_ptr<Slot>>> per_peer;
    std::size_t unlisted = 0;  // (mu)
};

PullSlots::PullSlots(PullLimits limits) : counts_(std::make_shared<Counts>(limits)) {}

PullSlots::Ticket::Ticket(std::shared_ptr<Counts> counts, std::shared_ptr<Slot> slot)
    : counts_(std::move(counts)), slot_(std::move(slot)) {}

PullSlots::Ticket::~Ticket() {
    if (!counts_) return;  // moved from
    std::lock_guard lock(counts_->mu);
    if (!slot_->held) return;  // replaced: its place went to a newer pull
    slot_->held = false;
    auto it = counts_->per_peer.find(slot_->peer);
    assert(it != counts_->per_peer.end());
    std::erase(it->second, slot_);
    if (it->second.empty()) counts_->per_peer.erase(it);
    if (!slot_->listed) {
        assert(counts_->unlisted > 0);
        --counts_->unlisted;
    }
}

void PullSlots::Ticket::stalled(bool on) {
    slot_->stalled.store(on, std::memory_order_relaxed);
}

PullSlots::Admission PullSlots::take(const std::string& peer, bool listed, std::function<void()> replaced) {
    auto slot = std::make_shared<Slot>();
    slot->peer = peer;
    slot->listed = listed;
    slot->replaced = std::move(replaced);
    std::function<void()> tell;
    {
        std::lock_guard lock(counts_->mu);
        std::vector<std::shared_ptr<Slot>>& mine = counts_->per_peer[peer];
        const bool peer_full = mine.size() >= counts_->limits.per_peer;
        const bool shared_full = !listed && counts_->unlisted >= counts_->limits.open_read_total;
        if (peer_full || shared_full) {
            auto oldest = std::find_if(mine.begin(), mine.end(), [](const auto& s) {
                return s->stalled.load(std::memory_order_relaxed);
            });
            if (oldest == mine.end()) {
                if (mine.empty()) counts_->per_peer.erase(peer);
                if (peer_full) {
                    return {std::nullopt, "busy: " + std::to_string(counts_->limits.per_peer) +
                                              " pulls of this peer in progress"};
                }
                return {std::nullopt, "busy: " + std::to_string(counts_->limits.open_read_total) +
                                          " pulls of peers outside the allow list in progress"};
            }
            // The replaced slot's place, and its share of the common bound, pass to the new one.
            (*oldest)->held = false;
            tell = std::move((*oldest)->replaced);
            if (!(*oldest)->listed) --counts_->unlisted;
            mine.erase(oldest);
        }
        mine.push_back(slot);
        if (!listed) ++counts_->unlisted;
    }
    if (tell) tell();
    return {Ticket(counts_, std::move(slot)), {}};
}

}  // namespace harlune
