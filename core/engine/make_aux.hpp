#pragma once
// The order data of post_order, cancel_order and fill entries.

#include <cstdint>
#include <string_view>

#include "core/records/entry.hpp"
#include "core/util/int128.hpp"

namespace harlune {

// All four members present: "orderId" and "price" as plain decimal texts, give and want copied.
Aux make_aux(u128 order_id, std::string_view give, std::string_view want, std::uint64_t price);

}  // namespace harlune
