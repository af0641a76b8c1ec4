#pragma once
// Bounded capture of a child's output: keeps the last bytes written, so a chatty prover cannot exhaust
// the daemon's memory. What matters of the output lies at its end (the last result line, the tail of
// standard error).

#include <cstddef>
#include <string>
#include <string_view>

namespace harlune {

class OutputTail {
  public:
    explicit OutputTail(std::size_t keep_bytes) : keep_(keep_bytes) {}

    void append(const char* data, std::size_t n) {
        buf_.append(data, n);
        // Compacting only when twice the bound is reached keeps appends amortised O(n).
        if (buf_.size() > 2 * keep_) {
            buf_.erase(0, buf_.size() - keep_);
            cut_ = true;
        }
    }

    // Everything captured when nothing was dropped; otherwise the last `keep_bytes` bytes.
    std::string_view kept() const {
        std::string_view all(buf_);
        return cut_ && all.size() > keep_ ? all.substr(all.size() - keep_) : all;
    }

    // kept(), starting after the first "\n" when bytes were dropped, so that no partial line is shown
    // as if it were whole.
    std::string_view kept_whole_lines() const {
        std::string_view k = kept();
        if (!cut_) return k;
        std::size_t nl = k.find('\n');
        return nl == std::string_view::npos ? std::string_view() : k.substr(nl + 1);
    }

    bool dropped() const { return cut_; }

  private:
    std::size_t keep_;
    std::string buf_;
    bool cut_ = false;
};

}  // namespace harlune
