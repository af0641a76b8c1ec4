/*
 * Builds Entry records by hand for journal tests: record sets kind, seq and deltas, and the other
 * helpers wrap it with fixed kind codes, a transfer pairing a debit and an equal credit, and an
 * attest record carrying sample_fact.
 */
#pragma once
// Journal records (Entry) for journal tests, built from numbers like the intent handler does.
#include "core/records/delta_build.hpp"
#include "core/records/entry.hpp"

namespace harlune::test {

inline Entry record(std::uint8_t kind, std::uint64_t seq, std::vector<Delta> deltas = {}) {
    Entry e;
    e.kind = kind;
    e.seq = seq;
    e.deltas = std::move(deltas);
    return e;
}

inline Entry deposit_record(std::uint64_t seq, u128 player, std::string_view asset, i128 milli) {
    return record(1, seq, {make_delta(1, player, asset, milli)});
}

inline Entry transfer_record(std::uint64_t seq, u128 from, u128 to, std::string_view asset, i128 milli) {
    // The two deltas cancel, so the asset's total is unchanged.
    return record(3, seq, {make_delta(1, from, asset, -milli), make_delta(1, to, asset, milli)});
}

inline Fact sample_fact() {
    return Fact{"mc", "block", "0,64,0", "stone", Tick::number(7)};
}

inline Entry attest_record(std::uint64_t seq) {
    Entry e = record(9, seq);
    e.fact = sample_fact();
    return e;
}

}  // namespace harlune::test
