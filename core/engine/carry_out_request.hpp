#pragma once
// One request as the request handler carries it out, and what it publishes afterwards: synchronous, no
// waiting, no logging, no events. The handler carries requests out in batches (RequestBatch, under one
// hold of the engine write lock); carry_out_request is a batch of one. Once the lock is released the
// shell publishes what each outcome asks for, in this order: the taint log line, the events, the
// settlement request, the answer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/config/config.hpp"
#include "core/engine/engine_state.hpp"
#include "core/json/json_value.hpp"
#include "core/records/intent.hpp"

namespace harlune {

inline constexpr std::string_view kHaltedText = "sidecar halted after a journal write failure; restart it";
inline constexpr std::string_view kLargeRedeemReason = "large redeem";

// The outbox line a request comes from; journaled in each entry's meta.
struct LineTag {
    LineTag() = default;
    LineTag(std::uint64_t line_n, std::string_view label, std::string_view line_hash = {})
        : n(line_n), src(label), hash(line_hash) {}

    std::uint64_t n = 0;
    std::string_view src;   // the outbox label: "outbox" or "web outbox"
    std::string_view hash;  // the line's "hash"
};

struct RequestOutcome {
    std::variant<JsonValue, std::string> answer;  // the result value, or the error text
    // The journaled entries to send as RecentEntry events, in order: empty unless the request's unit
    // was stored (they are in the ring then).
    std::vector<RecentEntry> published;
    bool settle_requested = false;         // a large redeem went through and settlement is enabled
    bool rejected = false;                 // counted in EngineState::rejected
    std::optional<std::string> taint_log;  // the info line of a taint report, to log after release
    // A change in the provenance file's state (first failed save, recovery), to log after release.
    std::optional<ProvenanceReport> provenance_log;
    // Whether the request's effect is stored (its unit in the journal or its change in the provenance
    // file): a restart answers such a line again from what is stored.
    bool stored = false;
    // The store failed in a way that left it unknown whether the effect is on disk: the engine halted,
    // and the line must get no answer now (the next start decides from the files).
    bool unanswered = false;
    // An error-level line explaining a halt, to log after release.
    std::optional<std::string> halt_log;
};

// Carries out one request that passed the reader and the type filter, at `now` (taken after the lock),
// as a batch of one (see RequestBatch):
// - halted: the halted text, nothing else;
// - deposit: provenance admission of the two coded assets, {"accepted_dia","accepted_nsc","return_dia",
//   "return_nsc"}, the refusal "deposit refused (taint or daily cap); return the items" when nothing is
//   admitted and no further item is given, else the entries of what was admitted, the first carrying
//   the admission in meta "admit";
// - taint: record_taint and the log line "taint +{items}.{milli:03} asset {code} for {player} ({reason})";
// - balance: {"dia_milli","kc_milli","nsc_milli"}; orders: open_orders_json; attest: check_attest first;
// - deposit, taint and balance with a player text that is not an id: "unknown player" (not counted);
// - everything else: build_entries, then per entry meta {"hash","more","n","src","ts"} ("more": the
//   entries of the request after this one, left out when 0) and apply_entry. A refusal or reject takes
//   the whole request back and counts in `rejected`. The request's entries are written with one write
//   and one sync; a failed write is cut back and answered "journal write failed, nothing stored: {}".
//   Each journaled entry counts in `accepted`, sets `last_entry_ts` and joins the `recent_entries` ring;
//   a fill answers {"filled_milli","paid_milli"}.
// Caller holds the engine write lock.
RequestOutcome carry_out_request(EngineState& engine, const Config& config, const Intent& intent,
                                 LineTag line, std::uint64_t now);

}  // namespace harlune
