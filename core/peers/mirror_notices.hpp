#pragma once
// What a mirror has already told its operator about conditions that last from pass to pass, so that the
// log says each when it is first found and then at most once every `repeat` while it lasts, instead of
// at every pass. Pure: the caller passes the time and logs when told to.

#include <chrono>
#include <cstdint>
#include <optional>

namespace harlune {

class MirrorNotices {
  public:
    using Clock = std::chrono::steady_clock;

    explicit MirrorNotices(std::chrono::milliseconds repeat = std::chrono::minutes(10)) : repeat_(repeat) {}

    // The journal writer is halted: true the first time only (a halted writer stays halted until a
    // restart, which starts with fresh notices).
    bool halted();

    // The mirror's journal differs from its primary's from `first_seq` on, the mirror being at
    // `mirror_seq`: true when this is first found (or found at another seq), or `repeat` after it was
    // last told.
    bool diverged(std::uint64_t first_seq, std::uint64_t mirror_seq, Clock::time_point now);

    // The mirror's journal is longer than its primary's, and the same up to the primary's end: true
    // when first found, or `repeat` after it was last told.
    bool ahead(Clock::time_point now);

    // The primary's journal was found to continue the mirror's: the conditions above have ended.
    void in_step();

    // A divergence found before and not yet ended: where, and the mirror's seq it was found at, so that
    // a later pass at the same seq need not search again.
    struct Divergence {
        std::uint64_t first_seq = 0;
        std::uint64_t mirror_seq = 0;
    };
    std::optional<Divergence> divergence() const { return divergence_; }

  private:
    bool due(std::optional<Clock::time_point>& told, Clock::time_point now) const;

    std::chrono::milliseconds repeat_;
    bool halted_told_ = false;
    std::optional<Divergence> divergence_;
    std::optional<Clock::time_point> diverged_told_;
    std::optional<Clock::time_point> ahead_told_;
};

}  // namespace harlune
