#include <gtest/gtest.h>

#include <string>

#include "core/p2p/reset_budget.hpp"

namespace harlune::p2p {
namespace {

namespace ip = boost::asio::ip;

constexpr std::uint64_t kSecondNs = 1'000'000'000;

ip::address host(int i) {
    return ip::make_address_v4("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
}

TEST(P2pResetBudget, OneAddressGetsItsShareAndTheOthersTheRestOfTheSecond) {
    ResetBudget budget;
    int flooder = 0;
    for (int i = 0; i < 3'000; ++i) flooder += budget.take(host(0), 1'000 + i) ? 1 : 0;
    EXPECT_EQ(flooder, static_cast<int>(ResetBudget::kPerSource));
    // Everyone else still finds the rest of the second's budget, up to the whole.
    int others = 0;
    for (int i = 1; i <= 200; ++i) others += budget.take(host(i), 5'000) ? 1 : 0;
    EXPECT_EQ(others, static_cast<int>(ResetBudget::kPerSecond - ResetBudget::kPerSource));
    EXPECT_LE(budget.sources(), ResetBudget::kPerSecond);
}

TEST(P2pResetBudget, ManyAddressesShareTheSecondsBudgetAndTheNextSecondStartsAfresh) {
    struct Step {
        std::uint64_t at_ns;
        int from;  // first address of the step's senders, one reset asked each
        int count;
        int granted;
    };
    const Step steps[] = {
        {0, 0, 150, 100},                // the whole budget, one per address, then nothing
        {kSecondNs - 1, 500, 1, 0},      // still the same second
        {kSecondNs, 0, 1, 1},            // a new second: the address that had one gets one again
        {kSecondNs + 10, 600, 120, 99},  // and the rest of the new second's budget goes to others
    };
    ResetBudget budget;
    for (const Step& s : steps) {
        int granted = 0;
        for (int i = 0; i < s.count; ++i) granted += budget.take(host(s.from + i), s.at_ns) ? 1 : 0;
        EXPECT_EQ(granted, s.granted) << "at " << s.at_ns;
        EXPECT_LE(budget.sources(), ResetBudget::kPerSecond);
    }
}

}  // namespace
}  // namespace harlune::p2p
