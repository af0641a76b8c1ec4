#include "core/engine/fill_math.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace harlune {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(FillStep, IsThousandOverTheGcdWithThousand) {
    EXPECT_EQ(fill_step(2500), 2u);
    EXPECT_EQ(fill_step(333), 1000u);
    EXPECT_EQ(fill_step(3000), 1u);
    EXPECT_EQ(fill_step(1000), 1u);
    EXPECT_EQ(fill_step(125), 8u);
    EXPECT_EQ(fill_step(0), 1u);
    EXPECT_EQ(fill_step(kMax), 200u);  // 2^64 - 1 is odd, and a multiple of 5
}

TEST(FillSize, RoundsDownToTheStepOfThePrice) {
    struct Case {
        std::uint64_t escrow, ask, bal, price, qty, pay;
    };
    const Case cases[] = {
        {5000, 1001, 1'000'000, 2500, 1000, 2500},  // step 2
        {5000, 1999, 1'000'000, 333, 1000, 333},    // step 1000
        {5000, 999, 1'000'000, 333, 0, 0},          // below one step
        {5000, 5000, 1000, 3000, 333, 999},         // balance affords 333 milli
        {0, 5000, 1'000'000, 1000, 0, 0},           // empty escrow
        {700, 5000, 1'000'000, 1000, 700, 700},     // escrow is the limit
        {5000, 5000, 0, 1000, 0, 0},                // nothing to pay with
        {5000, 4000, 7, 0, 4000, 0},                // price 0 counts as 1 when affording
    };
    for (const auto& c : cases) {
        FillSize got = fill_size(c.escrow, c.ask, c.bal, c.price);
        EXPECT_EQ(got.qty, c.qty) << c.escrow << " " << c.ask << " " << c.bal << " " << c.price;
        EXPECT_EQ(got.pay, c.pay) << c.escrow << " " << c.ask << " " << c.bal << " " << c.price;
    }
}

TEST(FillSize, ExtremeAmountsDoNotWrap) {
    // qty x price is far beyond 64 bits; the payment still equals the balance it came from.
    FillSize a = fill_size(kMax, kMax, kMax, kMax);
    EXPECT_EQ(a.qty, 1000u);  // afford = floor(bal x 1000 / price) = 1000, a multiple of the step 200
    EXPECT_EQ(a.pay, kMax);
    FillSize b = fill_size(kMax, kMax, kMax, 1);
    EXPECT_EQ(b.qty, kMax - kMax % 1000);  // afford is 1000 x bal; the escrow, at step 1000, limits
    EXPECT_EQ(b.pay, kMax / 1000);
}

TEST(FillFee, CeilsRaisesToTheMinimumAndCapsAtThePayment) {
    struct Case {
        std::uint64_t pay, bps, min_milli, fee;
    };
    const Case cases[] = {
        {10000, 25, 0, 25},     {10000, 25, 100, 100}, {50, 25, 100, 50},  // capped at pay
        {10000, 0, 100, 0},                                                // no rate, no fee
        {1, 25, 0, 1},                                                     // ceil of 0.0025
        {0, 25, 100, 0},        {kMax, kMax, 0, kMax},                     // pay x bps near 2^128
        {kMax, 10000, 0, kMax}, {40001, 25, 0, 101},                       // 100.0025 rounds up
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fill_fee(c.pay, c.bps, c.min_milli), c.fee) << c.pay << " " << c.bps << " " << c.min_milli;
    }
}

}  // namespace
}  // namespace harlune
