/*
 * Gathers ascending line numbers into merged ranges for one log line, keeping at most kShownMax +
 * 1 ranges and counting the rest.
 */
#include "core/engine/line_ranges.hpp"

namespace harlune {

void LineRanges::add(std::uint64_t n) {
    ++count_;
    // A number one past the last range extends it: adding 1, 2 and 5 gives the ranges #1-#2 and
    // #5.
    if (!ranges_.empty() && ranges_.back().second + 1 == n) {
        ranges_.back().second = n;
        return;
    }
    // With 33 ranges kept, a new gap moves the 33rd into more_, so the kept list never grows past
    // 33.
    if (ranges_.size() > kShownMax) {
        // Only the last range can still grow; the ones before it beyond the shown count are counted.
        ranges_.pop_back();
        ++more_;
    }
    ranges_.emplace_back(n, n);
}

std::string LineRanges::text() const {
    std::string out = std::to_string(count_) + (count_ == 1 ? " line (" : " lines (");
    const std::size_t shown = ranges_.size() < kShownMax ? ranges_.size() : kShownMax;
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) out += ", ";
        out += "#" + std::to_string(ranges_[i].first);
        if (ranges_[i].second != ranges_[i].first) out += "-#" + std::to_string(ranges_[i].second);
    }
    // Kept ranges beyond kShownMax are added to the hidden count.
    const std::uint64_t more = more_ + (ranges_.size() - shown);
    if (more > 0) out += " and " + std::to_string(more) + " more ranges";
    out += ")";
    return out;
}

}  // namespace harlune
