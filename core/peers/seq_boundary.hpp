#pragma once
// A binary search for the first seq at which a property of a journal starts to hold, for properties that,
// once they hold, hold at every later seq:
// - two hash-chained journals differ at seq k: a stored head commits to every entry up to it, so two
//   journals whose heads differ at k differ at every later seq;
// - a journal holds no entry at k or later: its seqs run from 1 without a gap.
//
// The search holds two seqs: `lo`, at which the property is known not to hold (0: before any entry),
// and `hi`, at which it is known to hold; each probe halves the seqs between them. Pure.

#include <cstdint>

namespace harlune {

class SeqBoundary {
  public:
    // Requires lo < hi.
    SeqBoundary(std::uint64_t lo, std::uint64_t hi) : lo_(lo), hi_(hi) {}

    // Found: `first()` is the first seq at which the property holds.
    bool done() const { return hi_ - lo_ <= 1; }
    // The seq to look at next (only while !done()).
    std::uint64_t probe() const { return lo_ + (hi_ - lo_) / 2; }
    // What the probe of `seq` showed.
    void holds(std::uint64_t seq) {
        if (seq > lo_ && seq < hi_) hi_ = seq;
    }
    void fails(std::uint64_t seq) {
        if (seq > lo_ && seq < hi_) lo_ = seq;
    }
    std::uint64_t first() const { return hi_; }

  private:
    std::uint64_t lo_;
    std::uint64_t hi_;
};

}  // namespace harlune
