/*
 * Converts a journal record's texts into the ledger's checked numbers. convert_entry_into does the
 * work and reuses the output's storage; convert_entry wraps it and maps any false to Shape.
 */
#include "core/journal/convert_entry.hpp"

#include "core/journal/hash_fact.hpp"
#include "core/ledger/entry_kind.hpp"
#include "core/records/delta_build.hpp"
#include "core/util/int128.hpp"

namespace harlune {

bool convert_entry_into(const Entry& e, LedgerEntry& out) {
    out.kind = e.kind;
    out.seq = e.seq;
    // Every optional is cleared first, so a reused `out` never keeps a field from the previous
    // entry; only what this record sets is filled in below.
    out.order_id.reset();
    out.price.reset();
    out.give.reset();
    out.want.reset();
    out.fact_hash.reset();
    // An attest carries only its fact, which the ledger keeps as a hash; any deltas or aux make
    // the shape wrong.
    if (e.kind == code(EntryKind::Attest)) {
        if (!e.deltas.empty() || e.aux || !e.fact) return false;
        out.deltas.clear();
        out.fact_hash = hash_fact(*e.fact);
        return true;
    }
    if (e.fact) return false;

    // resize keeps the asset strings' storage of earlier entries for reuse.
    out.deltas.resize(e.deltas.size());
    for (std::size_t i = 0; i < e.deltas.size(); ++i) {
        const Delta& d = e.deltas[i];
        LedgerDelta& ld = out.deltas[i];
        auto owner = parse_unsigned_decimal(d.owner);
        auto amt = parse_amount(d.amt);
        // A false here can leave earlier deltas already written, which is why `out` is unspecified
        // on failure.
        if (!owner || !amt) return false;
        ld.cls = d.cls;
        ld.owner = *owner;
        ld.asset.assign(d.asset);
        ld.amt = *amt;
    }
    if (e.aux) {
        const Aux& aux = *e.aux;
        if (aux.order_id) {
            out.order_id = parse_unsigned_decimal(*aux.order_id);
            if (!out.order_id) return false;
        }
        if (aux.price) {
            // The bound makes any price above u64 fail to parse, so the narrowing below cannot
            // lose bits.
            auto price = parse_unsigned_decimal(*aux.price, UINT64_MAX);
            if (!price) return false;
            out.price = static_cast<std::uint64_t>(*price);
        }
        // give and want are copied as texts; without aux they stay reset from above.
        out.give = aux.give;
        out.want = aux.want;
    }
    return true;
}

ConvertResult convert_entry(const Entry& e) {
    LedgerEntry out;
    if (!convert_entry_into(e, out)) return RejectReason::Shape;
    return out;
}

}  // namespace harlune
