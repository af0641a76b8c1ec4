#pragma once
// A token bucket over caller-supplied monotonic milliseconds: `rate_per_s` tokens a second on average,
// at most `burst` saved up. Starts full. Pure: no clock, no threads.

#include <algorithm>
#include <cstdint>

namespace harlune::gossip {

class TokenBucket {
  public:
    TokenBucket(std::uint32_t rate_per_s, std::uint32_t burst, std::uint64_t now_ms)
        : rate_per_s_(rate_per_s),
          cap_milli_(std::uint64_t{burst} * 1000),
          milli_(cap_milli_),
          at_ms_(now_ms) {}

    // Takes one token when there is one. Time running backwards adds nothing.
    bool take(std::uint64_t now_ms) {
        if (now_ms > at_ms_) {
            // A token is 1000 milli-tokens, so rate_per_s milli-tokens accrue per ms. A gap long enough to
            // fill the bucket fills it (and keeps the product below from overflowing).
            const std::uint64_t gap_ms = now_ms - at_ms_;
            const bool fills = rate_per_s_ != 0 && gap_ms > cap_milli_ / rate_per_s_;
            milli_ = fills ? cap_milli_ : std::min(cap_milli_, milli_ + gap_ms * rate_per_s_);
            at_ms_ = now_ms;
        }
        if (milli_ < 1000) return false;
        milli_ -= 1000;
        return true;
    }

  private:
    std::uint64_t rate_per_s_;
    std::uint64_t cap_milli_;
    std::uint64_t milli_;
    std::uint64_t at_ms_;
};

}  // namespace harlune::gossip
