#include "core/engine/request_batch.hpp"

#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>

#include "core/engine/build_entries.hpp"
#include "core/engine/check_attest.hpp"
#include "core/engine/commit_entry.hpp"
#include "core/engine/open_orders.hpp"
#include "core/engine/player_id.hpp"
#include "core/engine/recent_entries.hpp"
#include "core/engine/request_answers.hpp"
#include "core/engine/request_meta.hpp"
#include "core/ledger/entry_kind.hpp"
#include "core/ledger/reject_reason.hpp"
#include "core/records/asset_code.hpp"
#include "core/records/assets.hpp"
#include "core/records/delta_build.hpp"

namespace harlune {

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Item counts beyond what u64 milli can hold saturate: such an amount is above every cap, so it is
// admitted only up to the room left, and the rest is returned.
std::uint64_t items_to_milli(std::uint64_t items) {
    return items > kU64Max / kMilliPerItem ? kU64Max : items * kMilliPerItem;
}

std::uint64_t add_saturated(std::uint64_t a, std::uint64_t b) {
    return a > kU64Max - b ? kU64Max : a + b;
}

// "taint +1.500 asset 0 for {player} ({reason})".
std::string taint_log_text(const Intent::Taint& t) {
    std::string frac = std::to_string(t.milli % kMilliPerItem);
    frac.insert(0, 3 - frac.size(), '0');
    return "taint +" + std::to_string(t.milli / kMilliPerItem) + "." + frac + " asset " +
           std::to_string(t.asset) + " for " + t.player + " (" + t.reason + ")";
}

// One request inside a batch. Methods return false when the request stops with an error (set in
// `out`); the batch then takes it back whole.
class Request {
  public:
    Request(EngineState& engine, const Config& config, LineTag line, std::uint64_t now,
            LedgerUndo& ledger_undo, ProvenanceUndo& prov_undo, JournalStage& stage)
        : engine_(engine),
          config_(config),
          line_(line),
          now_(now),
          ledger_undo_(ledger_undo),
          prov_undo_(prov_undo),
          stage_(stage),
          changes_before_(engine.provenance.changes) {}

    // Carries the request out; the outcome's answer is set either way.
    bool run(const Intent& intent, RequestOutcome& out) {
        bool ok = std::visit([&](const auto& v) { return carry(intent, v); }, intent.v);
        if (ok) out_.answer = std::move(result_);
        out = std::move(out_);
        return ok;
    }

    // The request changed provenance without journaling anything: its save stores it.
    bool provenance_only() const { return entries_.empty() && engine_.provenance.changes != changes_before_; }
    std::vector<RecentEntry>& entries() { return entries_; }

  private:
    bool carry(const Intent&, const Intent::Deposit& d) {
        std::optional<u128> id = parse_player_id(d.player);
        if (!id) return stop("unknown player");
        std::vector<Admission> admissions(2);
        const std::uint64_t a = admit_deposit(engine_.provenance, *id, kAssetDia, items_to_milli(d.dia), now_,
                                              &prov_undo_, &admissions[0]);
        const std::uint64_t b = admit_deposit(engine_.provenance, *id, kAssetNsc, items_to_milli(d.nsc), now_,
                                              &prov_undo_, &admissions[1]);
        const std::uint64_t dia = a / kMilliPerItem;
        const std::uint64_t nsc = b / kMilliPerItem;
        result_ = deposit_result(d, dia, nsc);
        if (d.count == 0 && dia == 0 && nsc == 0) {
            // The admission stands (absorbed taint stays cleared): a provenance-only change, when any.
            keep_on_error_ = true;
            return reject(std::string(kDepositRefusedText));
        }
        admit_ = admission_text(*id, admissions);
        return build_and_apply(Intent{Intent::Deposit{d.player, dia, nsc, d.item, d.count}});
    }

    bool carry(const Intent& intent, const Intent::Redeem& r) {
        const bool large = add_saturated(r.dia, r.nsc) >= config_.settle.big_redeem_items;
        if (!build_and_apply(intent)) return false;
        out_.settle_requested = large && config_.settle.enabled;
        return true;
    }

    bool carry(const Intent&, const Intent::Taint& t) {
        std::optional<u128> id = parse_player_id(t.player);
        if (!id) return stop("unknown player");
        record_taint(engine_.provenance, *id, t.player, t.asset, t.milli, now_, t.reason, &prov_undo_);
        out_.taint_log = taint_log_text(t);
        return true;
    }

    bool carry(const Intent&, const Intent::Balance& b) {
        std::optional<u128> id = parse_player_id(b.player);
        if (!id) return stop("unknown player");
        auto [dia, nsc, kc] = player_balances(engine_.ledger, code(BalanceClass::Player), *id);
        JsonValue::Object r;
        r.emplace("dia_milli", JsonValue(dia));
        r.emplace("kc_milli", JsonValue(kc));
        r.emplace("nsc_milli", JsonValue(nsc));
        result_ = JsonValue(std::move(r));
        return true;
    }

    bool carry(const Intent&, const Intent::Orders&) {
        result_ = JsonValue(open_orders_json(engine_.ledger));
        return true;
    }

    bool carry(const Intent& intent, const Intent::Attest& a) {
        if (auto refused = check_attest(config_.attest.profiles, a.ns, a.kind, a.value)) {
            return reject(std::move(*refused));
        }
        return build_and_apply(intent);
    }

    // Pay, offer, fill, cancel, k_mint, k_burn.
    template <class Other>
    bool carry(const Intent& intent, const Other&) {
        return build_and_apply(intent);
    }

    // Applies and stages every entry, or none: the batch takes back what a refused entry leaves.
    bool build_and_apply(const Intent& intent) {
        auto built = build_entries(engine_.ledger, intent, config_.fees);
        if (const Refusal* refusal = std::get_if<Refusal>(&built))
            return reject(std::string(refusal_text(*refusal)));
        std::vector<Entry>& list = std::get<std::vector<Entry>>(built);
        for (std::size_t i = 0; i < list.size(); ++i) {
            Entry& entry = list[i];
            entry.meta = unit_meta(line_.n, line_.src, line_.hash, now_, list.size() - 1 - i,
                                   i == 0 ? admit_ : std::string_view());
            if (auto refused = stage_entry(engine_, entry, ledger_undo_, stage_)) {
                if (refused->stage == CommitRefusal::Stage::Ledger)
                    return reject(std::string(reject_text(refused->reject)));
                return stop(std::move(refused->text));
            }
            if (entry.kind == code(EntryKind::Fill)) result_ = fill_result(entry);
            entries_.push_back(recent_entry(entry, now_));
        }
        return true;
    }

    // An error that counts in `rejected`.
    bool reject(std::string text) {
        ++engine_.rejected;
        out_.rejected = true;
        return stop(std::move(text));
    }

    // An error that does not count.
    bool stop(std::string text) {
        out_.answer = std::move(text);
        return false;
    }

  public:
    // A refused deposit keeps its admission; every other error takes the request back.
    bool keep_on_error() const { return keep_on_error_; }

  private:
    EngineState& engine_;
    const Config& config_;
    const LineTag line_;
    const std::uint64_t now_;
    LedgerUndo& ledger_undo_;
    ProvenanceUndo& prov_undo_;
    JournalStage& stage_;
    const std::uint64_t changes_before_;  // provenance changes made before this request
    std::string admit_;                   // a deposit's admission record, journaled with its first entry
    bool keep_on_error_ = false;
    JsonValue result_ = JsonValue::object();
    std::vector<RecentEntry> entries_;
    RequestOutcome out_;
};

}  // namespace

RequestBatch::RequestBatch(EngineState& engine, const Config& config) : engine_(engine), config_(config) {
    journal_stage_reset(engine_.journal, stage_);
}

RequestBatch::~RequestBatch() {
    if (!committed_ && !outcomes_.empty()) take_back_all();
}

std::optional<std::size_t> RequestBatch::add(const Intent& intent, LineTag line, std::uint64_t now) {
    if (committed_ || full_) std::abort();  // a full or committed batch takes no more requests
    const std::size_t index = outcomes_.size();
    RequestOutcome& out = outcomes_.emplace_back();
    Pending& pending = pending_.emplace_back();
    if (engine_.halted) {
        out.answer = std::string(kHaltedText);
        stored_nothing_ = true;
        return index;
    }
    const LedgerUndo::Mark ledger_mark = ledger_undo_.mark();
    const std::size_t prov_mark = prov_undo_.begin();
    const JournalStage::Mark stage_mark = stage_.mark();
    const std::uint64_t rejected_before = engine_.rejected;
    Request request(engine_, config_, line, now, ledger_undo_, prov_undo_, stage_);
    const bool ok = request.run(intent, out);
    const bool prov_only = (ok || request.keep_on_error()) && request.provenance_only();
    const bool stores = prov_only || (ok && !request.entries().empty());
    if ((!ok && !request.keep_on_error()) || (stores && stored_nothing_)) {
        ledger_undo(engine_.ledger, ledger_undo_, ledger_mark);
        undo_provenance(engine_.provenance, prov_undo_, prov_mark);
        stage_.rewind(stage_mark);
        if (stores) {
            // Declined: it is carried out again, first in the next batch.
            engine_.rejected = rejected_before;
            outcomes_.pop_back();
            pending_.pop_back();
            full_ = true;
            return std::nullopt;
        }
    } else if (prov_only) {
        pending.provenance_only = true;
        last_line_ = line;
        full_ = true;
    } else if (stores) {
        staged_accepted_ += request.entries().size();
        last_ts_ = now;
        pending.entries = std::move(request.entries());
    }
    if (!stores) stored_nothing_ = true;
    if (outcomes_.size() >= kBatchRequestsMax || stage_.bytes.size() >= kBatchBytesMax) full_ = true;
    return index;
}

void RequestBatch::take_back_all() {
    ledger_undo(engine_.ledger, ledger_undo_);
    undo_provenance(engine_.provenance, prov_undo_);
    journal_stage_reset(engine_.journal, stage_);
}

std::vector<RequestOutcome> RequestBatch::commit() {
    committed_ = true;
    if (std::optional<JournalWriteFailure> failed = journal_write_stage(engine_.journal, stage_)) {
        if (failed->cut_back) {
            take_back_all();
            // Every request of the batch saw the state the taken-back ones left (a refusal for a cap an
            // earlier deposit filled, a balance it raised): each is answered with the failure.
            for (RequestOutcome& out : outcomes_) {
                out = RequestOutcome{};
                out.answer = "journal write failed, nothing stored: " + failed->text;
            }
        } else {
            // Memory goes back to what is known stored; whether the file holds the batch is left to the
            // next start, and nothing is saved until then (a provenance save would claim the batch).
            take_back_all();
            engine_.halted = true;
            engine_.stopped_answering = true;
            for (RequestOutcome& out : outcomes_) {
                out = RequestOutcome{};
                out.unanswered = true;
            }
            outcomes_.front().halt_log =
                "journal write failed and could not be cut back: " + failed->text +
                "; sidecar halted without answering the lines of the write; restart it";
        }
        return std::move(outcomes_);
    }
    ledger_undo_.clear();

    // Stored: the ring, the counters, and provenance's mark of the journal it covers.
    for (std::size_t i = 0; i < outcomes_.size(); ++i) {
        if (pending_[i].entries.empty()) continue;
        for (const RecentEntry& record : pending_[i].entries) push_recent_entry(engine_, record);
        outcomes_[i].published = std::move(pending_[i].entries);
        outcomes_[i].stored = true;
    }
    engine_.accepted += staged_accepted_;
    if (last_ts_) engine_.last_entry_ts = last_ts_;
    Provenance& prov = engine_.provenance;
    prov.seq = engine_.journal.seq;

    // A provenance-only request (the batch's last) is stored by this save, which names its line.
    const bool last_only = !pending_.empty() && pending_.back().provenance_only;
    std::optional<ProvenanceReport> report;
    if (!last_only) {
        report = save_unsaved(prov);
    } else {
        RequestOutcome& out = outcomes_.back();
        const std::optional<ProvenanceRequest> before = prov.request;
        prov.request =
            ProvenanceRequest{std::string(last_line_.src), last_line_.n, std::string(last_line_.hash)};
        if (std::optional<ProvenanceSaveError> failed = save_provenance(prov)) {
            const std::string where = prov.path ? prov.path->string() : std::string();
            if (failed->after_rename) {
                engine_.halted = true;
                engine_.stopped_answering = true;
                out = RequestOutcome{};
                out.unanswered = true;
                out.halt_log = "provenance save to " + where + " failed after its rename: " + failed->text +
                               "; sidecar halted without answering; restart it";
            } else {
                undo_provenance(prov, prov_undo_, prov_undo_.from);
                prov.request = before;
                out = RequestOutcome{};
                out.answer = "provenance save to " + where + " failed, nothing stored: " + failed->text;
            }
        } else {
            prov.unsaved = false;
            if (prov.save_failing) {
                prov.save_failing = false;
                report = ProvenanceReport{"info", "provenance saved to " +
                                                      (prov.path ? prov.path->string() : std::string()) +
                                                      " again after failed saves"};
            }
            out.stored = true;
        }
    }
    prov_undo_.clear();
    if (report) outcomes_.front().provenance_log = std::move(report);
    return std::move(outcomes_);
}

}  // namespace harlune
