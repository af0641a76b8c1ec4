#include "core/engine/fill_math.hpp"

#include <algorithm>

#include "core/records/assets.hpp"

namespace harlune {

namespace {

std::uint64_t gcd(std::uint64_t a, std::uint64_t b) {
    while (b != 0) {
        std::uint64_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

}  // namespace

std::uint64_t fill_step(std::uint64_t price) {
    return kMilliPerItem / gcd(price, kMilliPerItem);  // gcd(0, 1000) = 1000
}

FillSize fill_size(std::uint64_t escrow, std::uint64_t ask, std::uint64_t bal, std::uint64_t price) {
    u128 divisor = price == 0 ? 1 : price;
    u128 afford = static_cast<u128>(bal) * kMilliPerItem / divisor;  // below 2^74
    u128 x = std::min<u128>({escrow, ask, afford});
    std::uint64_t step = fill_step(price);
    u128 qty = x - x % step;
    // qty <= afford gives qty x price <= bal x 1000, so pay <= bal and fits 64 bits; qty x price
    // is below 2^128 since both factors are below 2^64.
    u128 pay = qty * price / kMilliPerItem;
    return FillSize{static_cast<std::uint64_t>(qty), static_cast<std::uint64_t>(pay)};
}

std::uint64_t fill_fee(std::uint64_t pay, std::uint64_t bps, std::uint64_t min_milli) {
    if (bps == 0) return 0;
    // pay x bps <= (2^64 - 1)^2 = 2^128 - 2^65 + 1, so adding 9999 cannot wrap.
    u128 fee = (static_cast<u128>(pay) * bps + 9999) / 10000;
    fee = std::max<u128>(fee, min_milli);
    fee = std::min<u128>(fee, pay);
    return static_cast<std::uint64_t>(fee);
}

}  // namespace harlune
