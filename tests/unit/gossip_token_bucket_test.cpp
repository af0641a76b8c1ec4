// The per-link frame budget as pure arithmetic over given milliseconds.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/p2p/gossip/token_bucket.hpp"

namespace harlune::gossip {
namespace {

TEST(TokenBucket, GivesTheBurstThenTheRateAndNeverMoreThanTheBurst) {
    struct Step {
        std::uint64_t now_ms;
        int takes;    // attempts at this time
        int granted;  // of which succeed
    };
    // 10 a second, 3 at most saved up.
    const Step steps[] = {
        {1'000, 5, 3},          // starts full: the burst, then nothing
        {1'050, 1, 0},          // half a token
        {1'100, 2, 1},          // one token after 100 ms
        {1'400, 5, 3},          // 300 ms: three tokens
        {100'000, 10, 3},       // a long pause fills the bucket, no more
        {99'000, 1, 0},         // time running backwards adds nothing
        {100'000 + 250, 3, 2},  // 250 ms: two and a half tokens
        {100'000 + 300, 1, 1},  // the half carried over plus half
        {UINT64_MAX, 5, 3},     // an absurd gap neither overflows nor exceeds the burst
    };
    TokenBucket bucket(10, 3, 1'000);
    for (const Step& s : steps) {
        int granted = 0;
        for (int i = 0; i < s.takes; ++i) granted += bucket.take(s.now_ms) ? 1 : 0;
        EXPECT_EQ(granted, s.granted) << "at " << s.now_ms;
    }
}

TEST(TokenBucket, ZeroRateGivesOnlyTheBurst) {
    TokenBucket bucket(0, 2, 0);
    EXPECT_TRUE(bucket.take(0));
    EXPECT_TRUE(bucket.take(1'000'000));
    EXPECT_FALSE(bucket.take(UINT64_MAX));
}

}  // namespace
}  // namespace harlune::gossip
