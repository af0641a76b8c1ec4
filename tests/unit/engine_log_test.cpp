/*
 * Checks that log_event keeps a ring of the newest records in the engine state and publishes each
 * line as an event. make_state builds an AppState with a new event channel, and run drives one
 * coroutine on the io_context until it finishes.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "core/config/config.hpp"
#include "core/shell/log.hpp"

namespace asio = boost::asio;
using namespace harlune;

namespace {

AppHandle make_state() {
    auto config = config_from_toml("");
    EXPECT_TRUE(config);
    return std::make_shared<AppState>(std::move(*config), EngineState{}, EventChannel::make(kEventCapacity));
}

void run(asio::io_context& io, asio::awaitable<void> task) {
    asio::co_spawn(io, std::move(task), asio::detached);
    io.run();
    // run() leaves the context stopped once it runs out of work, so without restart() the next
    // call to run would return at once and skip its task.
    io.restart();
}

}  // namespace

TEST(LogEvent, RingKeepsTheLast500Records) {
    asio::io_context io;
    auto state = make_state();
    run(io, [&]() -> asio::awaitable<void> {
        for (int i = 1; i <= 501; ++i) co_await log_event(state, "info", "line " + std::to_string(i));
    }());
    auto engine = state->engine.try_read();
    ASSERT_TRUE(engine);
    ASSERT_EQ((*engine)->log_records.size(), 500u);
    EXPECT_EQ((*engine)->log_records.front().message, "line 2");
    EXPECT_EQ((*engine)->log_records.back().message, "line 501");
}

TEST(LogEvent, PublishesOnlyToReceiversSubscribedBeforeTheLine) {
    asio::io_context io;
    auto state = make_state();
    run(io, log_event(state, "info", "before"));
    // The receiver subscribes after "before" was logged, so the only event it should find is
    // "after".
    auto rx = state->events.subscribe();
    run(io, log_event(state, "warn", "after"));
    auto r = rx.try_recv();
    ASSERT_TRUE(std::holds_alternative<Event>(r));
    const auto& rec = std::get<LogRecord>(std::get<Event>(r));
    EXPECT_EQ(rec.message, "after");
    // The level is a C string, so the check compares its characters rather than pointers.
    EXPECT_STREQ(rec.level, "warn");
    EXPECT_TRUE(std::holds_alternative<ChannelEmpty>(rx.try_recv()));
    // Both lines are in the ring.
    EXPECT_EQ((*state->engine.try_read())->log_records.size(), 2u);
}
