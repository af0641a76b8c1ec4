/*
 * Batches circle from free_ through empty() and send() into full_, then through next() and
 * give_back() back to free_; one mutex guards both rings and both flags, and each change wakes
 * every waiter.
 */
#include "core/journal/line_batches.hpp"

namespace harlune {

BatchPipe::BatchPipe() {
    for (LineBatch& b : pool_) free_.push(&b);
}

LineBatch* BatchPipe::empty() {
    std::unique_lock lock(mutex_);
    // Waits while all batches are out; once abandoned it returns nullptr even if batches are free.
    changed_.wait(lock, [this] { return abandoned_ || free_.count > 0; });
    if (abandoned_) return nullptr;
    LineBatch* b = free_.pop();
    b->clear();
    return b;
}

void BatchPipe::send(LineBatch* batch) {
    {
        std::lock_guard lock(mutex_);
        full_.push(batch);
    }
    changed_.notify_all();
}

void BatchPipe::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

LineBatch* BatchPipe::next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return closed_ || full_.count > 0; });
    // After close, batches still queued are handed out before nullptr, so none sent is lost.
    return full_.count > 0 ? full_.pop() : nullptr;
}

void BatchPipe::give_back(LineBatch* batch) {
    {
        std::lock_guard lock(mutex_);
        free_.push(batch);
    }
    changed_.notify_all();
}

void BatchPipe::abandon() {
    {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
    }
    changed_.notify_all();
}

}  // namespace harlune
