#pragma once
// Outbox line numbers gathered for one log line: "3 lines (#1-#2, #5)". Pure.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace harlune {

class LineRanges {
  public:
    // Adds line `n`; lines come in ascending order.
    void add(std::uint64_t n);
    bool empty() const { return count_ == 0; }
    std::uint64_t count() const { return count_; }

    // "1 line (#4)" or "{count} lines (#a-#b, #c, ...)": at most kShownMax ranges, then "and {k} more
    // ranges".
    std::string text() const;

    static constexpr std::size_t kShownMax = 32;

  private:
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges_;  // at most kShownMax + 1 kept
    std::uint64_t more_ = 0;                                       // ranges beyond those kept
    std::uint64_t count_ = 0;
};

}  // namespace harlune
