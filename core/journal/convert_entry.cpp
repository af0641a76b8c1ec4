#include "core/journal/convert_entry.hpp"

#include "core/journal/hash_fact.hpp"
#include "core/ledger/entry_kind.hpp"
#include "core/records/delta_build.hpp"
#include "core/util/int128.hpp"

namespace harlune {

ConvertResult convert_entry(const Entry& e) {
    LedgerEntry out;
    out.kind = e.kind;
    out.seq = e.seq;
    if (e.kind == code(EntryKind::Attest)) {
        if (!e.deltas.empty() || e.aux || !e.fact) return RejectReason::Shape;
        out.fact_hash = hash_fact(*e.fact);
        return out;
    }
    if (e.fact) return RejectReason::Shape;

    out.deltas.reserve(e.deltas.size());
    for (const Delta& d : e.deltas) {
        auto owner = parse_unsigned_decimal(d.owner);
        auto amt = parse_amount(d.amt);
        if (!owner || !amt) return RejectReason::Shape;
        out.deltas.push_back(LedgerDelta{d.cls, *owner, d.asset, *amt});
    }
    if (e.aux) {
        const Aux& aux = *e.aux;
        if (aux.order_id) {
            out.order_id = parse_unsigned_decimal(*aux.order_id);
            if (!out.order_id) return RejectReason::Shape;
        }
        if (aux.price) {
            auto price = parse_unsigned_decimal(*aux.price, UINT64_MAX);
            if (!price) return RejectReason::Shape;
            out.price = static_cast<std::uint64_t>(*price);
        }
        out.give = aux.give;
        out.want = aux.want;
    }
    return out;
}

}  // namespace harlune
