/*
 * Thin wrappers: make_delta fills a Delta through the 128-bit decimal writers, and parse_amount
 * forwards to the signed decimal parser.
 */
#include "core/records/delta_build.hpp"

namespace harlune {

Delta make_delta(std::uint8_t cls, u128 owner, std::string_view asset, i128 amt) {
    Delta d;
    d.cls = cls;
    append_u128_decimal(d.owner, owner);
    d.asset.assign(asset);
    append_i128_decimal(d.amt, amt);
    return d;
}

std::optional<i128> parse_amount(std::string_view text) {
    return parse_signed_decimal(text);
}

}  // namespace harlune
