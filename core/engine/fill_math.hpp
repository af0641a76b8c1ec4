#pragma once
// The amounts of a fill and of its fee. Exact: every product is taken in 128 bits, where it
// cannot wrap (each factor is below 2^64).

#include <cstdint>

#include "core/util/int128.hpp"

namespace harlune {

struct FillSize {
    std::uint64_t qty = 0;  // milli of the order's give asset taken from escrow
    std::uint64_t pay = 0;  // milli of the order's want asset paid to the maker
};

// The step of an order's quantities: the smallest qty for which qty x price is a multiple of
// 1000, that is 1000 / gcd(price, 1000) (1 for a price of 0).
std::uint64_t fill_step(std::uint64_t price);

// How much a taker holding `bal` milli of the want asset gets of an order at `price` (milli of
// want per 1000 milli of give) with `escrow` milli left, asking for at most `ask` milli: the
// largest multiple of fill_step(price) not above the escrow, the ask and what the balance affords
// (floor(bal x 1000 / price), a price of 0 counting as 1), and its exact payment. qty 0 means
// nothing can be filled at a legal size. pay never exceeds bal.
FillSize fill_size(std::uint64_t escrow, std::uint64_t ask, std::uint64_t bal, std::uint64_t price);

// The fee on a payment at `bps` basis points: ceil(pay x bps / 10000), raised to `min_milli`,
// then capped at `pay`. 0 when bps is 0, whatever min_milli is.
std::uint64_t fill_fee(std::uint64_t pay, std::uint64_t bps, std::uint64_t min_milli);

}  // namespace harlune
