#include "core/engine/start_mark.hpp"

#include <algorithm>
#include <iterator>

#include "core/ledger/entry_kind.hpp"
#include "core/records/asset_code.hpp"
#include "core/records/assets.hpp"

namespace harlune {

void OutboxStored::note(std::uint64_t n, std::optional<std::string_view> hash, const LedgerEntry& first,
                        std::optional<std::string_view> admit) {
    last = CarriedLine{n, hash ? std::optional<std::string>(*hash) : std::nullopt};
    // An entry journaled before hashes were kept cannot be answered from: only its place counts.
    if (n <= answered || !hash) return;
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
    if (above.size() > kStoredAboveMax) above.pop_front();
}

OutboxStart outbox_start(std::string_view label, const std::string& outbox, const std::string& results,
                         OutboxStored stored, const std::optional<ProvenanceRequest>& saved,
                         const std::optional<LineId>& answered_last, const HeldLines& held,
                         const HeldPrefix& prefix) {
    // Every line asked about is looked up in one pass over the outbox: the stored lines above the
    // results mark, the provenance file's line, the journal's last line and the last line answered.
    std::vector<StoredRequest> candidates(std::make_move_iterator(stored.above.begin()),
                                          std::make_move_iterator(stored.above.end()));
    if (saved && saved->src == label && saved->n > stored.answered) {
        candidates.push_back(StoredRequest{saved->n, saved->hash, StoredRequest::Shape::Provenance, 0, 0});
    }
    std::vector<LineId> lookups;
    for (const StoredRequest& r : candidates) lookups.push_back(LineId{r.n, r.hash});
    const std::optional<CarriedLine>& last = stored.last;
    const std::size_t last_at = lookups.size();
    if (last && last->hash) lookups.push_back(LineId{last->n, *last->hash});
    const std::size_t answered_at = lookups.size();
    if (answered_last) lookups.push_back(*answered_last);
    std::vector<bool> found = lookups.empty() ? std::vector<bool>() : held(lookups);
    found.resize(lookups.size(), false);

    // A line journaled before hashes were kept counts as held: it is all there is to go by.
    const bool last_held = !last || !last->hash || found[last_at];
    const bool answered_held = answered_last && found[answered_at];
    std::optional<std::uint64_t> shared;  // the lines the outbox shares with what the journal holds
    auto shared_prefix = [&] {
        if (!shared) shared = prefix();
        return *shared;
    };

    OutboxStart out;
    std::optional<std::string> missing;  // the line whose absence shows another chain
    const std::uint64_t answered = stored.answered;
    if (answered_held) {
        // The chain the answers were written for, through the last line answered; beyond it the results
        // file's mark counts by number only while the journal's last line is there too.
        out.skip_through =
            std::max(answered_last->n, last_held ? answered : std::min(answered, shared_prefix()));
    } else if (answered_last) {
        // The results file answers another chain beyond the lines this one proves it shares.
        out.skip_through = std::min(answered, last_held ? (last ? last->n : 0) : shared_prefix());
        missing = "line #" + std::to_string(answered_last->n) + " answered in " + results;
    } else {
        out.skip_through = last_held ? answered : std::min(answered, shared_prefix());
    }
    if (!missing && !last_held) missing = "line #" + std::to_string(last->n) + " that the journal holds";
    if (answered_held && answered_last->n > answered) {
        // A results file rotated, removed or cut since: the answers it lost are not given again.
        const std::uint64_t from = answered + 1;
        const std::uint64_t to = answered_last->n;
        const std::string lines =
            from == to ? "line #" + std::to_string(to) + " was"
                       : "lines #" + std::to_string(from) + "-#" + std::to_string(to) + " were";
        out.notices.push_back({"warn", std::string(label) + " " + lines + " answered before, but " + results +
                                           " no longer holds their answers; they are neither carried out nor "
                                           "answered again"});
    }
    if (missing) {
        out.notices.push_back({"warn", std::string(label) + " " + outbox + " does not hold " + *missing +
                                           "; carried out from #" + std::to_string(out.skip_through + 1)});
    }

    out.floor = std::max(out.skip_through, last_held ? (last ? last->n : 0) : shared_prefix());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (!found[i] || candidates[i].n <= out.skip_through) continue;
        out.floor = std::max(out.floor, candidates[i].n);
        out.stored_answers.push_back(std::move(candidates[i]));
    }
    return out;
}

std::uint64_t replaced_outbox_mark(const std::optional<LineId>& last_read, const HeldLines& held,
                                   const HeldPrefix& prefix) {
    if (last_read && held({*last_read}).at(0)) return last_read->n;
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
