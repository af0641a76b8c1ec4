#pragma once
// An auto-reset event for coroutines: `notify` wakes the one waiter, or, when nobody waits, lets the next
// `async_wait` complete at once. Several notifies before a wait collapse into one wake-up, so a waiter must
// re-check its condition after every wake-up. Thread-safe; the waiter resumes on its own executor.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/system_executor.hpp>
#include <mutex>
#include <optional>
#include <utility>

namespace harlune {

// A parked completion handler with the executor it must resume on.
struct ParkedHandler {
    template <class Handler>
    explicit ParkedHandler(Handler&& h)
        : executor(boost::asio::get_associated_executor(h, boost::asio::system_executor())),
          handler(std::forward<Handler>(h)) {}
    boost::asio::any_io_executor executor;
    boost::asio::any_completion_handler<void()> handler;
};

// Completes a parked handler on its own executor, never inline in the caller.
inline void post_handler(ParkedHandler parked) {
    boost::asio::post(parked.executor, [h = std::move(parked.handler)]() mutable { std::move(h)(); });
}

class Wake {
  public:
    void notify() {
        std::optional<ParkedHandler> waiter;
        {
            std::lock_guard lock(mutex_);
            if (waiter_) {
                waiter.swap(waiter_);
            } else {
                pending_ = true;
            }
        }
        if (waiter) post_handler(std::move(*waiter));
    }

    // At most one waiter at a time.
    template <class Token>
    auto async_wait(Token&& token) {
        return boost::asio::async_initiate<Token, void()>(
            [this](auto handler) {
                ParkedHandler h(std::move(handler));
                {
                    std::lock_guard lock(mutex_);
                    if (!pending_) {
                        waiter_.emplace(std::move(h));
                        return;
                    }
                    pending_ = false;
                }
                post_handler(std::move(h));
            },
            token);
    }

  private:
    std::mutex mutex_;
    bool pending_ = false;
    std::optional<ParkedHandler> waiter_;
};

}  // namespace harlune
