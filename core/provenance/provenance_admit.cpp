// Deposit admission and taint reports.
#include <algorithm>

#include "core/provenance/provenance.hpp"
#include "core/records/assets.hpp"

namespace harlune {

namespace {

std::uint64_t age_secs(std::uint64_t ts, std::uint64_t now) {
    return ts > now ? 0 : now - ts;
}

}  // namespace

std::uint64_t admit_deposit(Provenance& prov, u128 player, AssetCode asset, std::uint64_t amount_milli,
                            std::uint64_t now) {
    if (asset > kAssetNsc) return 0;
    const ProvKey key{player, asset};

    // Taint first: the absorbed part is never admitted.
    std::uint64_t absorbed = 0;
    if (auto it = prov.taint.find(key); it != prov.taint.end()) {
        absorbed = std::min(amount_milli, it->second);
        it->second -= absorbed;
        if (it->second == 0) prov.taint.erase(it);
    }

    // The queue is in time order, so the first pair still inside the window ends the pruning. A pair
    // stamped after `now` (clock set back) has age 0 and counts.
    std::deque<DepositUse>& queue = prov.usage[key];
    while (!queue.empty() && age_secs(queue.front().ts, now) > kDepositWindowSecs) queue.pop_front();

    u128 used = 0;  // a loaded file may hold sums beyond 64 bits
    for (const DepositUse& u : queue) used += u.milli;
    const std::uint64_t cap = prov.caps[asset];
    const std::uint64_t room = used >= cap ? 0 : cap - static_cast<std::uint64_t>(used);
    std::uint64_t admitted = std::min(room, amount_milli - absorbed);
    admitted -= admitted % kMilliPerItem;  // whole items only

    if (admitted > 0) queue.push_back(DepositUse{now, admitted});
    if (queue.empty()) prov.usage.erase(key);
    if (admitted > 0 || absorbed > 0) {
        ++prov.changes;
        prov.unsaved = true;
    }
    return admitted;
}

void record_taint(Provenance& prov, u128 player, std::string player_text, AssetCode asset,
                  std::uint64_t milli, std::uint64_t ts, std::string reason) {
    std::uint64_t& owed = prov.taint[ProvKey{player, asset}];
    owed = milli > UINT64_MAX - owed ? UINT64_MAX : owed + milli;
    if (owed == 0) prov.taint.erase(ProvKey{player, asset});
    prov.log.push_back(TaintRec{ts, std::move(player_text), asset, milli, std::move(reason)});
    while (prov.log.size() > kTaintLogMax) prov.log.pop_front();
    ++prov.changes;
    prov.unsaved = true;
}

}  // namespace harlune
