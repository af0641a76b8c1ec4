/*
 * For each lasting condition, keeps when it was last reported and answers whether to report it
 * now. diverged and ahead clear each other's records, and in_step clears both.
 */
#include "core/peers/mirror_notices.hpp"

namespace harlune {

// An empty `told` means never reported. With repeat of 10 minutes and a report at minute 0, calls
// return false until minute 10, then true, and stamp the new time.
bool MirrorNotices::due(std::optional<Clock::time_point>& told, Clock::time_point now) const {
    if (told && now - *told < repeat_) return false;
    told = now;
    return true;
}

bool MirrorNotices::halted() {
    if (halted_told_) return false;
    halted_told_ = true;
    return true;
}

bool MirrorNotices::diverged(std::uint64_t first_seq, std::uint64_t mirror_seq, Clock::time_point now) {
    ahead_told_.reset();
    // The same first_seq keeps the old stamp, so a repeat waits out `repeat`; a new seq is told at
    // once.
    if (!divergence_ || divergence_->first_seq != first_seq) diverged_told_.reset();  // a new finding
    divergence_ = Divergence{first_seq, mirror_seq};
    return due(diverged_told_, now);
}

bool MirrorNotices::ahead(Clock::time_point now) {
    divergence_.reset();
    diverged_told_.reset();
    return due(ahead_told_, now);
}

void MirrorNotices::in_step() {
    divergence_.reset();
    diverged_told_.reset();
    ahead_told_.reset();
}

}  // namespace harlune
