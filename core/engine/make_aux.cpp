/*
 * Builds an entry's order data, with the order id and the price written as decimal text.
 */
#include "core/engine/make_aux.hpp"

namespace harlune {

Aux make_aux(u128 order_id, std::string_view give, std::string_view want, std::uint64_t price) {
    Aux aux;
    aux.order_id = u128_to_decimal(order_id);
    aux.give = std::string(give);
    aux.want = std::string(want);
    aux.price = u128_to_decimal(price);
    return aux;
}

}  // namespace harlune
