/*
 * Lists the open orders of the ledger's book as JSON objects, one per order, in the book's
 * iteration order.
 */
#include "core/engine/open_orders.hpp"

#include "core/ledger/entry_kind.hpp"
#include "core/records/asset_code.hpp"

namespace harlune {

JsonValue::Array open_orders_json(const Ledger& ledger) {
    JsonValue::Array orders;
    for (const auto& [id, order] : ledger.order_book) {
        if (!order.open) continue;
        JsonValue::Object o;
        o.emplace("give", asset_to_json(order.give));
        o.emplace("id", JsonValue(u128_to_decimal(id)));
        o.emplace("price", JsonValue(order.price));
        // The remaining amount is the escrow-class balance whose owner is the order id, in the
        // order's give asset.
        o.emplace("remaining_milli",
                  JsonValue(balance_of(ledger, code(BalanceClass::Escrow), id, order.give)));
        o.emplace("want", asset_to_json(order.want));
        orders.emplace_back(std::move(o));
    }
    return orders;
}

}  // namespace harlune
