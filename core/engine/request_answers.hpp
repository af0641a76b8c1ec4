#pragma once
// The result values of requests that carry amounts, built the same way for a live request and for a line
// answered again at start-up from its stored unit.

#include <cstdint>
#include <string>
#include <variant>

#include "core/engine/start_mark.hpp"
#include "core/json/json_value.hpp"
#include "core/records/entry.hpp"
#include "core/records/intent.hpp"
#include "core/util/int128.hpp"

namespace harlune {

// {"accepted_dia","accepted_nsc","return_dia","return_nsc"}: the whole items admitted of each coded asset
// and the requested count minus them.
JsonValue deposit_result(const Intent::Deposit& requested, std::uint64_t dia_items, std::uint64_t nsc_items);

// {"filled_milli","paid_milli"} of amounts in milli; an amount outside u64 shows as 0.
JsonValue fill_result(i128 filled_milli, i128 paid_milli);

// fill_result of a fill entry: the negated first delta and the fourth delta (0 without one), read back
// with parse_amount (0 when a text does not read).
JsonValue fill_result(const Entry& fill);

// The answer of a line whose effect start-up found stored, rebuilt from what is stored and the line's
// request: exactly what it was answered (or would have been) when it was carried out.
std::variant<JsonValue, std::string> stored_answer(const StoredRequest& stored, const Intent& intent);

// The error of a deposit that admitted nothing and gave no further item.
inline constexpr std::string_view kDepositRefusedText =
    "deposit refused (taint or daily cap); return the items";

}  // namespace harlune
