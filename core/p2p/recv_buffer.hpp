#pragma once
// The receiving side of one stream: bytes the transport delivered and the application has not taken
// yet. Kept in fixed-size blocks so that a long stream grows without re-copying what it holds; the
// bytes are copied once more only when they are handed out.

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace harlune::p2p {

class RecvBuffer {
  public:
    static constexpr std::size_t kBlockSize =
        64 * 1024;  // below malloc's mmap threshold: blocks come from the heap

    void append(std::string_view data);
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // Removes and returns the first min(n, size()) bytes.
    std::string take(std::size_t n);
    std::string take_all() { return take(size_); }
    void clear();

  private:
    std::deque<std::string> blocks_;  // each reserved to kBlockSize and never grown beyond it
    std::size_t front_pos_ = 0;       // bytes of blocks_.front() already taken
    std::size_t size_ = 0;
};

}  // namespace harlune::p2p
