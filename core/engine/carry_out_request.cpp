#include "core/engine/carry_out_request.hpp"

#include <limits>
#include <utility>

#include "core/engine/build_entries.hpp"
#include "core/engine/check_attest.hpp"
#include "core/engine/commit_entry.hpp"
#include "core/engine/open_orders.hpp"
#include "core/engine/player_id.hpp"
#include "core/engine/request_meta.hpp"
#include "core/ledger/entry_kind.hpp"
#include "core/ledger/reject_reason.hpp"
#include "core/provenance/provenance.hpp"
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

// An amount text of an applied entry as a JSON integer; 0 when it does not read or fit.
JsonValue amount_json(const std::string& text, bool negate) {
    std::optional<i128> v = parse_amount(text);
    if (!v) return JsonValue(std::uint64_t{0});
    i128 x = *v;
    if (negate) {
        if (x == kI128Min) return JsonValue(std::uint64_t{0});
        x = -x;
    }
    if (x >= 0 && x <= static_cast<i128>(kU64Max)) return JsonValue(static_cast<std::uint64_t>(x));
    if (x < 0 && x >= std::numeric_limits<std::int64_t>::min())
        return JsonValue(static_cast<std::int64_t>(x));
    return JsonValue(std::uint64_t{0});
}

// {"filled_milli": -(first delta), "paid_milli": fourth delta or 0}.
JsonValue fill_result(const Entry& fill) {
    JsonValue::Object r;
    r.emplace("filled_milli",
              fill.deltas.empty() ? JsonValue(std::uint64_t{0}) : amount_json(fill.deltas[0].amt, true));
    r.emplace("paid_milli",
              fill.deltas.size() < 4 ? JsonValue(std::uint64_t{0}) : amount_json(fill.deltas[3].amt, false));
    return JsonValue(std::move(r));
}

// "taint +1.500 asset 0 for {player} ({reason})".
std::string taint_log_text(const Intent::Taint& t) {
    std::string frac = std::to_string(t.milli % kMilliPerItem);
    frac.insert(0, 3 - frac.size(), '0');
    return "taint +" + std::to_string(t.milli / kMilliPerItem) + "." + frac + " asset " +
           std::to_string(t.asset) + " for " + t.player + " (" + t.reason + ")";
}

// One request in progress. Methods return false when the request stops with an error (set in `out`).
class Request {
  public:
    Request(EngineState& engine, const Config& config, LineTag line, std::uint64_t now)
        : engine_(engine),
          config_(config),
          line_(line),
          now_(now),
          changes_before_(engine.provenance.changes) {}

    RequestOutcome run(const Intent& intent) {
        if (engine_.halted) return fail(std::string(kHaltedText));
        bool ok = std::visit([&](const auto& v) { return carry(intent, v); }, intent.v);
        if (!ok) return std::move(out_);
        out_.answer = std::move(result_);
        out_.published = std::move(journaled_);
        return std::move(out_);
    }

  private:
    bool carry(const Intent&, const Intent::Deposit& d) {
        std::optional<u128> id = parse_player_id(d.player);
        if (!id) return stop("unknown player");
        const std::uint64_t a =
            admit_deposit(engine_.provenance, *id, kAssetDia, items_to_milli(d.dia), now_);
        const std::uint64_t b =
            admit_deposit(engine_.provenance, *id, kAssetNsc, items_to_milli(d.nsc), now_);
        save_provenance_change();
        const std::uint64_t dia = a / kMilliPerItem;
        const std::uint64_t nsc = b / kMilliPerItem;
        JsonValue::Object r;
        r.emplace("accepted_dia", JsonValue(dia));
        r.emplace("accepted_nsc", JsonValue(nsc));
        r.emplace("return_dia", JsonValue(d.dia - dia));
        r.emplace("return_nsc", JsonValue(d.nsc - nsc));
        result_ = JsonValue(std::move(r));
        if (d.count == 0 && dia == 0 && nsc == 0) {
            // The admission stands: absorbed taint stays cleared.
            return reject("deposit refused (taint or daily cap); return the items");
        }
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
        record_taint(engine_.provenance, *id, t.player, t.asset, t.milli, now_, t.reason);
        save_provenance_change();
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

    bool build_and_apply(const Intent& intent) {
        auto built = build_entries(engine_.ledger, intent, config_.fees);
        if (const Refusal* refusal = std::get_if<Refusal>(&built))
            return reject(std::string(refusal_text(*refusal)));
        for (Entry& entry : std::get<std::vector<Entry>>(built)) {
            entry.meta = request_meta(line_.n, line_.src, line_.hash, now_);
            auto committed = commit_entry(engine_, entry, now_);
            if (const CommitRefusal* refused = std::get_if<CommitRefusal>(&committed)) {
                if (refused->stage == CommitRefusal::Stage::Ledger)
                    return reject(std::string(reject_text(refused->reject)));
                // The engine is halted now: every later request is answered with the halted text.
                return stop("journal write failed, halting: " + refused->text);
            }
            ++engine_.accepted;
            engine_.last_entry_ts = now_;
            if (entry.kind == code(EntryKind::Fill)) result_ = fill_result(entry);
            journaled_.push_back(std::get<RecentEntry>(std::move(committed)));
        }
        return true;
    }

    // One save per request, holding the line it came from. A failed save keeps the change in memory
    // (authoritative; the outbox task retries) and the request goes on.
    void save_provenance_change() {
        Provenance& prov = engine_.provenance;
        if (prov.changes == changes_before_) return;
        prov.request = ProvenanceRequest{std::string(line_.src), line_.n, std::string(line_.hash)};
        out_.provenance_log = save_unsaved(prov);
    }

    // An error that counts in `rejected`.
    bool reject(std::string text) {
        ++engine_.rejected;
        return stop(std::move(text));
    }

    // An error that does not count.
    bool stop(std::string text) {
        out_.answer = std::move(text);
        return false;
    }

    RequestOutcome fail(std::string text) {
        stop(std::move(text));
        return std::move(out_);
    }

    EngineState& engine_;
    const Config& config_;
    const LineTag line_;
    const std::uint64_t now_;
    const std::uint64_t changes_before_;  // provenance changes made before this request
    JsonValue result_ = JsonValue::object();
    std::vector<RecentEntry> journaled_;
    RequestOutcome out_;
};

}  // namespace

RequestOutcome carry_out_request(EngineState& engine, const Config& config, const Intent& intent,
                                 LineTag line, std::uint64_t now) {
    return Request(engine, config, line, now).run(intent);
}

}  // namespace harlune
