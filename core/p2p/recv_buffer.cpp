/*
 * Queues received bytes in a deque of blocks, each filled up to kBlockSize. append tops up the
 * last block before it starts another. take copies from the front block onward, with front_pos_
 * marking where reading resumes, and drops each block once it is fully read.
 */
#include "core/p2p/recv_buffer.hpp"

#include <algorithm>

namespace harlune::p2p {

void RecvBuffer::append(std::string_view data) {
    size_ += data.size();
    while (!data.empty()) {
        if (blocks_.empty() || blocks_.back().size() == kBlockSize) {
            blocks_.emplace_back();
            blocks_.back().reserve(kBlockSize);
        }
        std::string& last = blocks_.back();
        std::size_t n = std::min(data.size(), kBlockSize - last.size());
        last.append(data.data(), n);
        data.remove_prefix(n);
    }
}

std::string RecvBuffer::take(std::size_t n) {
    // Clamping to size_ guarantees that enough bytes exist, so the loop never calls front() on an
    // empty deque.
    n = std::min(n, size_);
    std::string out;
    out.reserve(n);
    while (out.size() < n) {
        std::string& front = blocks_.front();
        std::size_t k = std::min(n - out.size(), front.size() - front_pos_);
        out.append(front, front_pos_, k);
        front_pos_ += k;
        // A fully read block is freed at once, and the next block is read from offset 0.
        if (front_pos_ == front.size()) {
            blocks_.pop_front();
            front_pos_ = 0;
        }
    }
    size_ -= n;
    return out;
}

void RecvBuffer::clear() {
    blocks_.clear();
    front_pos_ = 0;
    size_ = 0;
}

}  // namespace harlune::p2p
