#pragma once
// A fair reader-writer lock for coroutines. Waiting never blocks a worker thread; waiters are served in
// arrival order, so a waiting writer holds back every reader that comes after it. `try_read` takes a read
// lock only when it can do so at once (no writer holds it and nobody is queued).
//
// Guards release on destruction. Never hold a guard across a co_await: the lock is for short critical
// sections of synchronous work (blocking file writes included), not for waiting on the network.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "core/runtime/wake.hpp"

namespace harlune {

// The queueing discipline, without the protected value.
class RwSemaphore {
  public:
    template <class Token>
    auto async_acquire(bool write, Token&& token) {
        return boost::asio::async_initiate<Token, void()>(
            [this, write](auto handler) {
                ParkedHandler h(std::move(handler));
                {
                    std::lock_guard lock(mutex_);
                    if (!grant_now(write)) {
                        queue_.push_back(Waiter{write, std::move(h)});
                        return;
                    }
                }
                post_handler(std::move(h));
            },
            token);
    }

    bool try_acquire_read() {
        std::lock_guard lock(mutex_);
        return grant_now(false);
    }

    bool try_acquire_write() {
        std::lock_guard lock(mutex_);
        return grant_now(true);
    }

    void release_read() { release(false); }
    void release_write() { release(true); }

  private:
    struct Waiter {
        bool write;
        ParkedHandler handler;
    };

    // Caller holds mutex_. Grants only when nobody is queued, which keeps arrival order.
    bool grant_now(bool write) {
        if (!queue_.empty() || writer_) return false;
        if (write) {
            if (readers_ != 0) return false;
            writer_ = true;
        } else {
            ++readers_;
        }
        return true;
    }

    void release(bool write) {
        std::deque<ParkedHandler> woken;
        {
            std::lock_guard lock(mutex_);
            if (write) {
                writer_ = false;
            } else {
                --readers_;
            }
            // Wake the queue's head: one writer, or every reader up to the next writer.
            while (!queue_.empty() && !writer_) {
                Waiter& w = queue_.front();
                if (w.write) {
                    if (readers_ != 0) break;
                    writer_ = true;
                } else {
                    ++readers_;
                }
                woken.push_back(std::move(w.handler));
                queue_.pop_front();
            }
        }
        for (auto& h : woken) post_handler(std::move(h));
    }

    std::mutex mutex_;
    unsigned long readers_ = 0;
    bool writer_ = false;
    std::deque<Waiter> queue_;
};

template <class T>
class RwLock {
  public:
    template <class... Args>
    explicit RwLock(Args&&... args) : value_(std::forward<Args>(args)...) {}
    RwLock(const RwLock&) = delete;
    RwLock& operator=(const RwLock&) = delete;

    class ReadGuard {
      public:
        ReadGuard(ReadGuard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
        ReadGuard& operator=(ReadGuard&&) = delete;
        ~ReadGuard() {
            if (lock_) lock_->sem_.release_read();
        }
        const T& operator*() const { return lock_->value_; }
        const T* operator->() const { return &lock_->value_; }

      private:
        friend class RwLock;
        explicit ReadGuard(RwLock* lock) : lock_(lock) {}
        RwLock* lock_;
    };

    class WriteGuard {
      public:
        WriteGuard(WriteGuard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
        WriteGuard& operator=(WriteGuard&&) = delete;
        ~WriteGuard() {
            if (lock_) lock_->sem_.release_write();
        }
        T& operator*() const { return lock_->value_; }
        T* operator->() const { return &lock_->value_; }

      private:
        friend class RwLock;
        explicit WriteGuard(RwLock* lock) : lock_(lock) {}
        RwLock* lock_;
    };

    // A lock that is free and has nobody queued is taken at once, without a trip through the executor:
    // a task that takes the lock for every request must not wake another thread each time.
    boost::asio::awaitable<ReadGuard> read() {
        if (sem_.try_acquire_read()) co_return ReadGuard(this);
        co_await sem_.async_acquire(false, boost::asio::use_awaitable);
        co_return ReadGuard(this);
    }

    boost::asio::awaitable<WriteGuard> write() {
        if (sem_.try_acquire_write()) co_return WriteGuard(this);
        co_await sem_.async_acquire(true, boost::asio::use_awaitable);
        co_return WriteGuard(this);
    }

    std::optional<ReadGuard> try_read() {
        if (!sem_.try_acquire_read()) return std::nullopt;
        return ReadGuard(this);
    }

    std::optional<WriteGuard> try_write() {
        if (!sem_.try_acquire_write()) return std::nullopt;
        return WriteGuard(this);
    }

  private:
    RwSemaphore sem_;
    T value_;
};

}  // namespace harlune
