#pragma once
// How slow a journal pull may be, on either side: at least `min_bytes_per_sec` over each window of
// `window`, judged at the end of each window. A pull below that pace is closed; a whole-window judgement
// lets a pull pass through short stalls (a lost packet, a busy disk) that an instant rate would not.

#include <chrono>
#include <cstdint>

namespace harlune {

struct PullPaceLimits {
    // 64 MiB, the largest reply, takes at most 512 s at this pace.
    std::uint64_t min_bytes_per_sec = 128 * 1024;
    std::chrono::milliseconds window{15'000};
};

// The judge of one pull's pace, fed at each window's end with the bytes moved so far. Pure; not
// thread-safe.
class PullPace {
  public:
    explicit PullPace(PullPaceLimits limits) : limits_(limits) {}

    // The bytes a whole window must move.
    std::uint64_t window_bytes() const {
        return limits_.min_bytes_per_sec * static_cast<std::uint64_t>(limits_.window.count()) / 1000;
    }

    // A window ended with `moved_total` bytes moved since the pull began: false when it moved fewer
    // than its share. The next window counts from here either way.
    bool window_ends(std::uint64_t moved_total) {
        const std::uint64_t in_window = moved_total - mark_;
        mark_ = moved_total;
        return in_window >= window_bytes();
    }

    // A window in which the pace was not judged ended: the next counts from here.
    void rebase(std::uint64_t moved_total) { mark_ = moved_total; }

  private:
    PullPaceLimits limits_;
    std::uint64_t mark_ = 0;
};

}  // namespace harlune
