// Deposit admission and taint reports.
#include <algorithm>

#include "core/provenance/provenance.hpp"
#include "core/records/assets.hpp"

namespace harlune {

namespace {

// Clamps to 0 when the stamp lies ahead of `now`, for example ts 100 and now 90 give 0, so such a
// pair always stays inside the window.
std::uint64_t age_secs(std::uint64_t ts, std::uint64_t now) {
    return ts > now ? 0 : now - ts;
}

// Records the key's state before the current request's first change of it.
void remember(const Provenance& prov, ProvenanceUndo* undo, const ProvKey& key) {
    // Without an undo record nothing is remembered, and the change cannot be rolled back.
    if (undo == nullptr) return;
    // Only entries from `undo->from` onward belong to the current request, so a key snapshotted by
    // an earlier request is snapshotted again here.
    for (std::size_t i = undo->from; i < undo->keys.size(); ++i) {
        if (undo->keys[i].key == key) return;
    }
    // An empty optional means the key was absent, and undo_provenance then erases the key instead
    // of restoring a value.
    ProvenanceUndo::Key before{key, std::nullopt, std::nullopt};
    if (auto it = prov.taint.find(key); it != prov.taint.end()) before.taint = it->second;
    if (auto it = prov.usage.find(key); it != prov.usage.end()) before.usage = it->second;
    undo->keys.push_back(std::move(before));
}

// The counter and the flag are what save_unsaved looks at; `unsaved` stays true until a save
// succeeds.
void mark_changed(Provenance& prov) {
    ++prov.changes;
    prov.unsaved = true;
}

// Drops pairs from the front only while they are strictly older than the window; a pair exactly
// kDepositWindowSecs old stays.
void prune_window(std::deque<DepositUse>& queue, std::uint64_t now) {
    while (!queue.empty() && age_secs(queue.front().ts, now) > kDepositWindowSecs) queue.pop_front();
}

}  // namespace

std::uint64_t admit_deposit(Provenance& prov, u128 player, AssetCode asset, std::uint64_t amount_milli,
                            std::uint64_t now, ProvenanceUndo* undo, Admission* admission) {
    // Filled with zeros first, so an early return still reports an admission of nothing.
    if (admission != nullptr) *admission = Admission{asset, 0, 0};
    // Only codes 0 and 1 have a cap in `prov.caps`; any higher code admits nothing and changes
    // nothing.
    if (asset > kAssetNsc) return 0;
    const ProvKey key{player, asset};
    // The snapshot is taken before the taint and usage maps are touched, so undo restores the
    // state from before this call.
    remember(prov, undo, key);

    // Taint first: the absorbed part is never admitted.
    std::uint64_t absorbed = 0;
    if (auto it = prov.taint.find(key); it != prov.taint.end()) {
        // Example: taint 1500 and deposit 4000 give absorbed 1500; the taint falls to 0 and its
        // key is erased.
        absorbed = std::min(amount_milli, it->second);
        it->second -= absorbed;
        if (it->second == 0) prov.taint.erase(it);
    }

    // The queue is in time order, so the first pair still inside the window ends the pruning. A pair
    // stamped after `now` (clock set back) has age 0 and counts.
    std::deque<DepositUse>& queue = prov.usage[key];
    prune_window(queue, now);

    u128 used = 0;  // a loaded file may hold sums beyond 64 bits
    for (const DepositUse& u : queue) used += u.milli;
    const std::uint64_t cap = prov.caps[asset];
    // `room` is the cap minus the milli already admitted in the window, and is 0 when the loaded
    // sums already reach or exceed the cap.
    const std::uint64_t room = used >= cap ? 0 : cap - static_cast<std::uint64_t>(used);
    std::uint64_t admitted = std::min(room, amount_milli - absorbed);
    // Example: cap 64000, used 60500, deposit 5000 with nothing absorbed gives room 3500 and min
    // 3500, rounded down to 3000; the other 2000 is neither admitted nor absorbed.
    admitted -= admitted % kMilliPerItem;  // whole items only

    if (admitted > 0) queue.push_back(DepositUse{now, admitted});
    // `prov.usage[key]` inserts an empty queue for a new key, so the queue is erased again when it
    // stays empty, to keep the map free of empty queues.
    if (queue.empty()) prov.usage.erase(key);
    // Pruning alone does not mark a change.
    if (admitted > 0 || absorbed > 0) mark_changed(prov);
    if (admission != nullptr) *admission = Admission{asset, admitted, absorbed};
    return admitted;
}

// Replays a recorded Admission at its own stamp `ts` without checking the cap again; taint is
// lowered by at most what is still held.
void redo_admission(Provenance& prov, u128 player, const Admission& admission, std::uint64_t ts) {
    if (admission.asset > kAssetNsc) return;
    const ProvKey key{player, admission.asset};
    if (auto it = prov.taint.find(key); it != prov.taint.end()) {
        it->second -= std::min(it->second, admission.absorbed_milli);
        if (it->second == 0) prov.taint.erase(it);
    }
    std::deque<DepositUse>& queue = prov.usage[key];
    prune_window(queue, ts);
    if (admission.admitted_milli > 0) queue.push_back(DepositUse{ts, admission.admitted_milli});
    if (queue.empty()) prov.usage.erase(key);
    if (admission.admitted_milli > 0 || admission.absorbed_milli > 0) mark_changed(prov);
}

void undo_provenance(Provenance& prov, ProvenanceUndo& undo, std::size_t mark) {
    // Walks backwards, so when a key was snapshotted more than once after `mark`, the earliest
    // snapshot is written last and wins.
    for (std::size_t i = undo.keys.size(); i > mark; --i) {
        ProvenanceUndo::Key& k = undo.keys[i - 1];
        if (k.taint) {
            prov.taint[k.key] = *k.taint;
        } else {
            prov.taint.erase(k.key);
        }
        if (k.usage) {
            prov.usage[k.key] = std::move(*k.usage);
        } else {
            prov.usage.erase(k.key);
        }
    }
    undo.keys.resize(std::min(mark, undo.keys.size()));
    // Each saved log copy carries the key index `at` it was taken at; every copy at or past `mark`
    // is restored newest first, leaving the oldest one in `prov.log`.
    while (!undo.logs.empty() && undo.logs.back().at >= mark) {
        prov.log = std::move(undo.logs.back().before);
        undo.logs.pop_back();
    }
    // Keeps `from` from pointing past the truncated key list.
    undo.from = std::min(undo.from, undo.keys.size());
}

void record_taint(Provenance& prov, u128 player, std::string player_text, AssetCode asset,
                  std::uint64_t milli, std::uint64_t ts, std::string reason, ProvenanceUndo* undo) {
    remember(prov, undo, ProvKey{player, asset});
    // The log is copied at most once per request: only when no copy has been saved yet at the
    // current `undo->from`.
    if (undo != nullptr && (undo->logs.empty() || undo->logs.back().at != undo->from)) {
        undo->logs.push_back({undo->from, prov.log});
    }
    std::uint64_t& owed = prov.taint[ProvKey{player, asset}];
    // Saturates instead of wrapping: owed UINT64_MAX - 10 plus 50 gives UINT64_MAX.
    owed = milli > UINT64_MAX - owed ? UINT64_MAX : owed + milli;
    // With milli 0 on an absent key, `operator[]` has just inserted a 0, which is removed here;
    // the log record is still written.
    if (owed == 0) prov.taint.erase(ProvKey{player, asset});
    prov.log.push_back(TaintRec{ts, std::move(player_text), asset, milli, std::move(reason)});
    while (prov.log.size() > kTaintLogMax) prov.log.pop_front();
    mark_changed(prov);
}

}  // namespace harlune
