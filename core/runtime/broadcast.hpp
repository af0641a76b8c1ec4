#pragma once
// A bounded broadcast channel. Every receiver sees every item sent after it subscribed. Senders never wait:
// the channel keeps the last `capacity` items, and a receiver that falls further behind loses the oldest
// ones and is told how many on its next receive (`Lagged`), then goes on with the oldest item still held.
// A send while nobody is subscribed stores nothing and reports failure, which callers ignore.

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include "core/runtime/wake.hpp"

namespace harlune {

struct Lagged {
    std::uint64_t missed;
};
struct ChannelEmpty {};
struct ChannelClosed {};

template <class T>
class Broadcast {
    struct ReceiverSlot {
        std::uint64_t next = 0;  // absolute position of the next item this receiver reads
        std::shared_ptr<Wake> wake;
    };

    struct Shared {
        explicit Shared(std::size_t cap) : capacity(cap) {}
        std::mutex mutex;
        const std::size_t capacity;
        std::deque<T> items;  // items[0] sits at absolute position `first`
        std::uint64_t first = 0;
        std::vector<std::weak_ptr<ReceiverSlot>> receivers;
        std::size_t senders = 0;
    };

  public:
    using RecvResult = std::variant<T, Lagged, ChannelEmpty, ChannelClosed>;

    class Receiver {
      public:
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&&) noexcept = default;
        ~Receiver() {
            if (!shared_) return;
            std::lock_guard lock(shared_->mutex);
            std::erase_if(shared_->receivers, [this](auto& w) {
                auto s = w.lock();
                return !s || s == slot_;
            });
        }

        // Without waiting: an item, `Lagged`, `ChannelEmpty`, or `ChannelClosed` once every sender is gone
        // and every held item was read.
        RecvResult try_recv() {
            std::lock_guard lock(shared_->mutex);
            if (slot_->next < shared_->first) {
                Lagged lag{shared_->first - slot_->next};
                slot_->next = shared_->first;
                return lag;
            }
            std::uint64_t end = shared_->first + shared_->items.size();
            if (slot_->next < end) {
                return RecvResult(std::in_place_index<0>, shared_->items[slot_->next++ - shared_->first]);
            }
            if (shared_->senders == 0) return ChannelClosed{};
            return ChannelEmpty{};
        }

        // Waits for an item, a lag report or the close.
        boost::asio::awaitable<RecvResult> recv() {
            for (;;) {
                RecvResult r = try_recv();
                if (!std::holds_alternative<ChannelEmpty>(r)) co_return r;
                co_await slot_->wake->async_wait(boost::asio::use_awaitable);
            }
        }

        // The event this receiver's senders signal; a caller may also notify it to wake its own wait.
        const std::shared_ptr<Wake>& wake() const { return slot_->wake; }

      private:
        friend class Broadcast;
        Receiver(std::shared_ptr<Shared> shared, std::shared_ptr<ReceiverSlot> slot)
            : shared_(std::move(shared)), slot_(std::move(slot)) {}
        std::shared_ptr<Shared> shared_;
        std::shared_ptr<ReceiverSlot> slot_;
    };

    class Sender {
      public:
        Sender(const Sender& o) : shared_(o.shared_) { add(); }
        Sender(Sender&& o) noexcept : shared_(std::move(o.shared_)) {}
        Sender& operator=(const Sender&) = delete;
        Sender& operator=(Sender&&) = delete;
        ~Sender() {
            if (!shared_) return;
            std::vector<std::shared_ptr<Wake>> wakes;
            {
                std::lock_guard lock(shared_->mutex);
                if (--shared_->senders != 0) return;
                wakes = behind_by(0);  // every live receiver: the close must reach them all
            }
            for (auto& w : wakes) w->notify();
        }

        // Returns the number of receivers the item reached; 0 means nobody listens and nothing was stored.
        std::size_t send(T item) { return store(std::move(item), 1); }

        // Stores `item` like send but wakes only receivers already half the capacity behind, so that a burst
        // of items costs no wake-up per item and still loses nothing to a receiver that keeps up. The sender
        // calls `wake_receivers` when its burst ends (or often enough for the latency it wants).
        std::size_t send_quiet(T item) {
            return store(std::move(item), std::max<std::size_t>(1, shared_->capacity / 2));
        }

        // Wakes every receiver that has unread items.
        void wake_receivers() {
            std::vector<std::shared_ptr<Wake>> wakes;
            {
                std::lock_guard lock(shared_->mutex);
                wakes = behind_by(1);
            }
            for (auto& w : wakes) w->notify();
        }

        // `wake` lets the caller share one wake-up event between this receiver and other sources.
        Receiver subscribe(std::shared_ptr<Wake> wake = std::make_shared<Wake>()) const {
            auto slot = std::make_shared<ReceiverSlot>();
            slot->wake = std::move(wake);
            std::lock_guard lock(shared_->mutex);
            slot->next = shared_->first + shared_->items.size();
            shared_->receivers.push_back(slot);
            return Receiver(shared_, std::move(slot));
        }

        std::size_t receiver_count() const {
            std::lock_guard lock(shared_->mutex);
            return live_count();
        }

      private:
        friend class Broadcast;
        explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) { add(); }
        void add() {
            std::lock_guard lock(shared_->mutex);
            ++shared_->senders;
        }
        // Stores the item when anybody listens, then wakes the receivers with at least `backlog` unread
        // items.
        std::size_t store(T item, std::size_t backlog) {
            std::vector<std::shared_ptr<Wake>> wakes;
            std::size_t reached = 0;
            {
                std::lock_guard lock(shared_->mutex);
                reached = live_count();
                if (reached == 0) return 0;
                shared_->items.push_back(std::move(item));
                if (shared_->items.size() > shared_->capacity) {
                    shared_->items.pop_front();
                    ++shared_->first;
                }
                wakes = behind_by(backlog);
            }
            for (auto& w : wakes) w->notify();
            return reached;
        }

        // Caller holds the mutex.
        std::size_t live_count() const {
            std::size_t n = 0;
            for (auto& w : shared_->receivers) n += w.expired() ? 0 : 1;
            return n;
        }

        // Caller holds the mutex. The wake-up events of live receivers with at least `backlog` unread items.
        std::vector<std::shared_ptr<Wake>> behind_by(std::size_t backlog) const {
            std::vector<std::shared_ptr<Wake>> out;
            const std::uint64_t end = shared_->first + shared_->items.size();
            for (auto& w : shared_->receivers) {
                auto s = w.lock();
                if (s && end - std::min(end, s->next) >= backlog) out.push_back(s->wake);
            }
            return out;
        }

        std::shared_ptr<Shared> shared_;
    };

    // The sending end; receivers come from `Sender::subscribe`.
    static Sender make(std::size_t capacity) { return Sender(std::make_shared<Shared>(capacity)); }
};

}  // namespace harlune
