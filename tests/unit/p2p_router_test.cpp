// The router on loopback: a handler that works synchronously before its first suspension (as a file read
// does) must not hold up the accept loop, so a connection behind it, of any protocol, is still served.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "p2p_fixture.hpp"
#include "p2p_pull.hpp"

namespace harlune::p2p {
namespace {

namespace asio = boost::asio;
using testing::kPull;
using testing::LoopbackFixture;
using testing::Mailbox;
using testing::pull;
using testing::PullServer;
using testing::request_of;

constexpr const char* kSlow = "harlune/test-slow/1";

class RouterTest : public LoopbackFixture {};

TEST_F(RouterTest, HandlerBusyBeforeItsFirstSuspensionDelaysNoOtherConnection) {
    struct Case {
        const char* name;
        bool same_protocol;  // the second connection is of the blocking handler's protocol too
    };
    for (const Case c : {Case{"another protocol", false}, Case{"the same protocol", true}}) {
        auto server = make_endpoint();
        PullServer pulls;
        pulls.reply_size = 10;
        std::promise<void> release;
        auto released = release.get_future().share();
        Mailbox<bool> first_started;
        Mailbox<bool> first_released_in_time;
        std::atomic<int> slow_calls{0};
        // The first connection of kSlow blocks its thread until the test lets it go (at most 20 s, a
        // guard against a stuck accept loop); later ones serve a pull.
        auto slow = [&, pull_handler = pulls.handler()](Connection conn) -> asio::awaitable<Result<void>> {
            if (slow_calls.fetch_add(1) == 0) {
                first_started.push(true);
                first_released_in_time.push(released.wait_for(std::chrono::seconds(20)) ==
                                            std::future_status::ready);
                co_return Result<void>{};
            }
            co_return co_await pull_handler(std::move(conn));
        };
        Router router(server);
        ASSERT_TRUE(router.accept(kSlow, slow).has_value());
        ASSERT_TRUE(router.accept(kPull, pulls.handler()).has_value());
        router.spawn();

        auto blocker = make_endpoint();
        introduce(blocker, server);
        auto held = run(blocker.connect(server.id(), kSlow));
        ASSERT_TRUE(held.has_value()) << held.error().message;
        first_started.pop();

        auto client = make_endpoint();
        introduce(client, server);
        auto reply = run([&]() -> asio::awaitable<Result<std::string>> {
            if (!c.same_protocol) co_return co_await pull(client, server.id(), request_of(0), 100);
            auto conn = co_await client.connect(server.id(), kSlow);
            if (!conn) co_return conn.error();
            auto stream = co_await conn->open_bi();
            if (!stream) co_return stream.error();
            if (auto w = co_await stream->write_all(request_of(0)); !w) co_return w.error();
            if (auto f = stream->finish(); !f) co_return f.error();
            auto bytes = co_await stream->read_to_end(100);
            conn->close(0, "done");
            co_return bytes;
        }());
        release.set_value();
        EXPECT_TRUE(reply.has_value()) << c.name << ": " << reply.error().message;
        EXPECT_TRUE(first_released_in_time.pop()) << c.name << ": the second connection waited for the first";
        // The pull handler records its connection's close in `pulls`: wait for it before `pulls` goes.
        if (reply.has_value()) pulls.closes.pop();
    }
}

}  // namespace
}  // namespace harlune::p2p
