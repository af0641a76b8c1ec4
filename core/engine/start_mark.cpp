#include "core/engine/start_mark.hpp"

#include <algorithm>
#include <iterator>

#include "core/ledger/entry_kind.hpp"
#include "core/records/asset_code.hpp"
#include "core/records/assets.hpp"

namespace harlune {

void OutboxStored::note(std::uint64_t n, std::optional<std::string_view> hash, const LedgerEntry& first,
                        std::optional<std::string_view> admit) {
    if (n <= answered) {
        at_or_below = CarriedLine{n, hash ? std::optional<std::string>(*hash) : std::nullopt};
        return;
    }
    if (!hash) {
        // An entry journaled before hashes were kept: the line counts as carried out, as it always did.
        if (!dropped || dropped->n < n) dropped = CarriedLine{n, std::nullopt};
        return;
    }
    StoredRequest r{n, std::string(*hash), StoredRequest::Shape::Empty, 0, 0};
    if (first.kind == code(EntryKind::Deposit) && admit) {
        if (auto parsed = parse_admission_text(*admit)) {
            r.shape = StoredRequest::Shape::Deposit;
            for (const Admission& a : parsed->second) {
                if (a.asset == kAssetDia) r.a = a.admitted_milli / kMilliPerItem;
                if (a.asset == kAssetNsc) r.b = a.admitted_milli / kMilliPerItem;
            }
        }
    } else if (first.kind == code(EntryKind::Fill) && first.deltas.size() >= 1) {
        r.shape = StoredRequest::Shape::Fill;
        r.a = -first.deltas[0].amt;
        r.b = first.deltas.size() >= 4 ? first.deltas[3].amt : 0;
    }
    above.push_back(std::move(r));
    if (above.size() > kStoredAboveMax) {
        dropped = CarriedLine{above.front().n, above.front().hash};
        above.pop_front();
    }
}

OutboxStart outbox_start(std::string_view label, const std::string& outbox, const std::string& results,
                         OutboxStored stored, const std::optional<ProvenanceRequest>& saved,
                         const HeldLines& held, const HeldPrefix& prefix) {
    // Every line asked about is looked up in one pass over the outbox: the last journaled line at or
    // below the results mark, the newest line dropped at the bound, and the stored lines above the mark.
    std::vector<StoredRequest> candidates(std::make_move_iterator(stored.above.begin()),
                                          std::make_move_iterator(stored.above.end()));
    if (saved && saved->src == label && saved->n > stored.answered) {
        candidates.push_back(StoredRequest{saved->n, saved->hash, StoredRequest::Shape::Provenance, 0, 0});
    }
    std::vector<LineId> lookups;
    for (const StoredRequest& r : candidates) lookups.push_back(LineId{r.n, r.hash});
    const std::size_t below_at = lookups.size();
    if (stored.at_or_below && stored.at_or_below->hash)
        lookups.push_back(LineId{stored.at_or_below->n, *stored.at_or_below->hash});
    const std::size_t dropped_at = lookups.size();
    if (stored.dropped && stored.dropped->hash)
        lookups.push_back(LineId{stored.dropped->n, *stored.dropped->hash});
    std::vector<bool> found = lookups.empty() ? std::vector<bool>() : held(lookups);
    found.resize(lookups.size(), false);

    OutboxStart out;
    if (below_at < dropped_at && !found[below_at]) {
        // The results file answers another chain's lines: trusting its mark would drop this outbox's
        // first lines unseen. Lines it shares with the chain the journal knows are not carried out again.
        out.skip_through = prefix();
        out.notices.push_back({"warn", std::string(label) + " " + outbox + " does not hold line #" +
                                           std::to_string(stored.at_or_below->n) + " answered in " + results +
                                           "; carried out from #" + std::to_string(out.skip_through + 1)});
        return out;
    }
    out.skip_through = stored.answered;
    if (stored.dropped) {
        const bool held_line = !stored.dropped->hash || found[dropped_at];
        if (held_line && stored.dropped->n > out.skip_through) {
            out.skip_through = stored.dropped->n;
            out.notices.push_back({"warn", std::string(label) + " #" + std::to_string(stored.dropped->n) +
                                               " was journaled but has no answer; not carried out again"});
        }
    }
    // Only lines this outbox still holds are answered from the store: a rotated outbox's lines are
    // other lines and are carried out.
    std::uint64_t other = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (candidates[i].n <= out.skip_through) continue;
        if (found[i]) {
            out.stored_answers.push_back(std::move(candidates[i]));
        } else {
            other = std::max(other, candidates[i].n);
        }
    }
    if (other != 0 && out.stored_answers.empty()) {
        out.notices.push_back(
            {"info", std::string(label) + " #" + std::to_string(other) +
                         " was carried out from another chain; this outbox is carried out from #" +
                         std::to_string(out.skip_through + 1)});
    }
    return out;
}

std::uint64_t replaced_outbox_mark(std::uint64_t answered, const std::optional<CarriedLine>& journaled,
                                   const HeldLines& held, const HeldPrefix& prefix) {
    if (!journaled || !journaled->hash) return answered;
    if (held({LineId{journaled->n, *journaled->hash}}).at(0)) return std::max(answered, journaled->n);
    return prefix();
}

std::optional<StoredRequest> take_stored_answer(std::deque<StoredRequest>& answers, std::uint64_t n,
                                                std::string_view hash) {
    auto it = std::find_if(answers.begin(), answers.end(),
                           [&](const StoredRequest& r) { return r.n == n && r.hash == hash; });
    if (it == answers.end()) return std::nullopt;
    StoredRequest r = std::move(*it);
    answers.erase(it);
    return r;
}

}  // namespace harlune
