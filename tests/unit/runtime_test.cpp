/*
 * Exercises the Broadcast channel and the coroutine RwLock from the runtime. Broadcast tests drive
 * a Sender made by Chan::make and Receivers from subscribe, reading with try_recv, the awaitable
 * recv or the receiver's wake timer, and check items, lag reports, closing and wake-up counts.
 * RwLock tests mix try_read and try_write with awaited read and write on an io_context. They use
 * poll to run only what is ready, so the queue order can be checked between steps.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string>
#include <vector>

#include "core/runtime/broadcast.hpp"
#include "core/runtime/rwlock.hpp"

namespace asio = boost::asio;
using harlune::Broadcast;
using harlune::RwLock;

namespace {

using Chan = Broadcast<int>;

// Unwraps an item from a receive result; std::get throws std::bad_variant_access if the result is
// Lagged, ChannelEmpty or ChannelClosed, which fails the calling test.
int item_of(const Chan::RecvResult& r) {
    return std::get<int>(r);
}

}  // namespace

TEST(Broadcast, SendWithoutReceiverStoresNothing) {
    auto tx = Chan::make(4);
    // send returns the number of receivers it reached, zero here, and the item is not kept for a
    // receiver that subscribes later.
    EXPECT_EQ(tx.send(1), 0u);
    auto rx = tx.subscribe();
    EXPECT_TRUE(std::holds_alternative<harlune::ChannelEmpty>(rx.try_recv()));
    EXPECT_EQ(tx.send(2), 1u);
    EXPECT_EQ(item_of(rx.try_recv()), 2);
}

TEST(Broadcast, LaggingReceiverLosesOldestAndIsTold) {
    auto tx = Chan::make(512);
    auto rx = tx.subscribe();
    for (int i = 0; i < 600; ++i) tx.send(i);
    auto first = rx.try_recv();
    ASSERT_TRUE(std::holds_alternative<harlune::Lagged>(first));
    // With capacity 512 and 600 sends, the first 600 - 512 = 88 items were overwritten, so the
    // first receive reports 88 missed instead of giving an item.
    EXPECT_EQ(std::get<harlune::Lagged>(first).missed, 88u);
    // Goes on with the oldest item still held.
    for (int i = 88; i < 600; ++i) ASSERT_EQ(item_of(rx.try_recv()), i);
    EXPECT_TRUE(std::holds_alternative<harlune::ChannelEmpty>(rx.try_recv()));
}

TEST(Broadcast, EveryReceiverSeesEveryLaterItem) {
    auto tx = Chan::make(8);
    auto a = tx.subscribe();
    tx.send(1);
    // A receiver subscribed after item 1 starts at the next item, so b sees only 2 while a sees
    // both.
    auto b = tx.subscribe();
    tx.send(2);
    EXPECT_EQ(item_of(a.try_recv()), 1);
    EXPECT_EQ(item_of(a.try_recv()), 2);
    EXPECT_EQ(item_of(b.try_recv()), 2);
}

TEST(Broadcast, ClosedAfterLastSenderOnceDrained) {
    auto tx = std::make_unique<Chan::Sender>(Chan::make(8));
    auto rx = tx->subscribe();
    tx->send(7);
    // Dropping the only Sender closes the channel, but items already sent are still delivered
    // before ChannelClosed.
    tx.reset();
    EXPECT_EQ(item_of(rx.try_recv()), 7);
    EXPECT_TRUE(std::holds_alternative<harlune::ChannelClosed>(rx.try_recv()));
}

TEST(Broadcast, AsyncReceiveWakesOnSendFromAnotherThread) {
    asio::io_context io;
    auto tx = Chan::make(8);
    auto rx = tx.subscribe();
    std::vector<int> got;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            // Each recv suspends until an item arrives; io.run returns once the coroutine has
            // taken three items and finished, whatever the interleaving with the sender thread.
            for (int i = 0; i < 3; ++i) got.push_back(item_of(co_await rx.recv()));
        },
        asio::detached);
    std::thread sender([&] {
        for (int i = 0; i < 3; ++i) tx.send(i);
    });
    io.run();
    sender.join();
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2}));
}

// A burst of quiet sends costs no wake-up until half the capacity waits; wake_receivers wakes at once.
TEST(Broadcast, QuietSendsWakeAReceiverOnlyWhenHalfTheCapacityWaitsOrWhenAsked) {
    asio::io_context io;
    auto tx = Chan::make(8);
    auto rx = tx.subscribe();
    int wakes = 0;
    std::vector<int> got;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            for (;;) {
                // Waits on the receiver's wake timer rather than on recv, so each resumption
                // counts as one wake-up, and the loop then drains everything readable with
                // try_recv.
                co_await rx.wake()->async_wait(asio::use_awaitable);
                ++wakes;
                for (auto r = rx.try_recv(); std::holds_alternative<int>(r); r = rx.try_recv()) {
                    got.push_back(item_of(r));
                }
                if (got.size() >= 6) co_return;
            }
        },
        asio::detached);
    // poll runs the coroutine up to its first wait without blocking.
    io.poll();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(tx.send_quiet(i), 1u);
    io.poll();
    EXPECT_EQ(wakes, 0);
    tx.send_quiet(3);  // four unread: half of eight
    io.poll();
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3}));
    // Two unread items after the drain are below the half-capacity mark of four, so these sends
    // must not wake the receiver.
    tx.send_quiet(4);
    tx.send_quiet(5);
    io.poll();
    EXPECT_EQ(wakes, 1);
    // wake_receivers fires the wait however many items are unread; after draining to six items the
    // coroutine returns, which lets io.run end.
    tx.wake_receivers();
    io.run();
    EXPECT_EQ(wakes, 2);
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

// A free lock is taken without a trip through the executor: a task that takes it per request does not
// hand itself to another thread each time.
TEST(RwLock, AFreeLockIsTakenWithoutATripThroughTheExecutor) {
    asio::io_context io;
    RwLock<int> lock(0);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            for (int i = 0; i < 1000; ++i) {
                {
                    // Neither guard is contended, so each co_await completes inline; the inner
                    // scope drops the write guard before read is taken, otherwise the read would
                    // wait for a writer that never releases.
                    auto w = co_await lock.write();
                    ++*w;
                }
                auto r = co_await lock.read();
            }
        },
        asio::detached);
    const std::size_t handlers = io.run();
    EXPECT_EQ(**lock.try_read(), 1000);
    // Two thousand acquisitions in under ten handlers shows that free acquisitions are not posted
    // to the io_context.
    EXPECT_LT(handlers, 10u);
}

TEST(RwLock, WaitingWriterHoldsBackLaterReaders) {
    asio::io_context io;
    RwLock<std::vector<std::string>> lock;
    std::vector<std::string> order;
    // A synchronous read guard held from the start keeps the writer queued.
    auto first_reader = lock.try_read();
    ASSERT_TRUE(first_reader);

    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto w = co_await lock.write();
            order.push_back("writer");
        },
        asio::detached);
    io.poll();
    // A writer is queued: a new try_read must fail and a new reader must queue behind it.
    EXPECT_FALSE(lock.try_read());
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto r = co_await lock.read();
            order.push_back("late reader");
        },
        asio::detached);
    io.poll();
    EXPECT_TRUE(order.empty());

    // Releasing the last reader hands the lock to the queued writer first; the late reader runs
    // only after the writer's guard is dropped at the end of its coroutine.
    first_reader.reset();
    io.run();
    EXPECT_EQ(order, (std::vector<std::string>{"writer", "late reader"}));
    EXPECT_TRUE(lock.try_read());
}

TEST(RwLock, ReadersShareAndTryReadFailsUnderWriter) {
    RwLock<int> lock(5);
    auto a = lock.try_read();
    auto b = lock.try_read();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(**a, 5);
    // Any live reader blocks try_write, and a held write guard blocks try_read further down.
    EXPECT_FALSE(lock.try_write());
    a.reset();
    b.reset();
    auto w = lock.try_write();
    ASSERT_TRUE(w);
    **w = 6;
    EXPECT_FALSE(lock.try_read());
    w.reset();
    EXPECT_EQ(**lock.try_read(), 6);
}

TEST(RwLock, QueuedReadersAreWokenTogether) {
    asio::io_context io;
    RwLock<int> lock(0);
    auto w = lock.try_write();
    int readers_in = 0;
    std::vector<RwLock<int>::ReadGuard> held;
    for (int i = 0; i < 3; ++i) {
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                // Guards are moved into held so none is released when its coroutine ends;
                // readers_in reaching three therefore means all three acquired while the others
                // still held the lock.
                held.push_back(co_await lock.read());
                ++readers_in;
            },
            asio::detached);
    }
    io.poll();
    EXPECT_EQ(readers_in, 0);
    w.reset();
    io.run();
    EXPECT_EQ(readers_in, 3);  // all three hold the lock at once
}
