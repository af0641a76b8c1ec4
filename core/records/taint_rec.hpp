#pragma once
// One taint report, as kept in the "log" array of the provenance file.

#include <cstdint>
#include <string>

#include "core/json/json_result.hpp"
#include "core/json/json_value.hpp"

namespace harlune {

struct TaintRec {
    std::uint64_t ts = 0;     // Unix seconds when the report was recorded
    std::string player;       // the player text of the taint request, unchanged
    std::uint8_t asset = 0;   // AssetCode of the tainted asset
    std::uint64_t milli = 0;  // tainted amount in milli-units
    std::string reason;       // the request's reason text

    bool operator==(const TaintRec&) const = default;
};

// Reads an already parsed value: an object with the keys ts, player, asset, milli, reason (others
// skipped) or a 5-element array in that order. The error has no position. Pure.
JsonResult<TaintRec> taint_rec_from_json(const JsonValue& value);

// The object form with all five members; written compactly its keys come out as
// asset, milli, player, reason, ts. Reads back as the same record.
JsonValue taint_rec_to_json(const TaintRec& rec);

}  // namespace harlune
