#pragma once
// The answer to an "orders" request: every open order of the book.

#include "core/json/json_value.hpp"
#include "core/ledger/ledger.hpp"

namespace harlune {

// One object per open order, in ascending order id: {"give","id","price","remaining_milli","want"} with
// "give" and "want" as asset_to_json (0, 1, 2 or the item id text), "id" the decimal text of the order id,
// "remaining_milli" the order's escrow balance (class 2, owner = id, asset = give). Orders that are fully
// filled stay open until cancelled and show 0. Caller holds the engine lock (read suffices).
JsonValue::Array open_orders_json(const Ledger& ledger);

}  // namespace harlune
