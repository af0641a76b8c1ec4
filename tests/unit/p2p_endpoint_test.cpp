#include <gtest/gtest.h>

#include "p2p_fixture.hpp"

namespace harlune::p2p {
namespace {

namespace asio = boost::asio;
using testing::LoopbackFixture;

constexpr const char* kEcho = "harlune/test-echo/1";

// Reads one request to its end and sends it back, then waits for the dialler to close.
asio::awaitable<Result<void>> echo(Connection conn) {
    auto stream = co_await conn.accept_bi();
    if (!stream) co_return stream.error();
    auto request = co_await stream->read_to_end(1 << 20);
    if (!request) co_return request.error();
    auto written = co_await stream->write_all(request.value());
    if (!written) co_return written.error();
    if (auto f = stream->finish(); !f) co_return f.error();
    co_await conn.closed();
    co_return Result<void>{};
}

class EndpointTest : public LoopbackFixture {};

TEST_F(EndpointTest, DiallerReachesPeerByIdAndGetsItsEcho) {
    auto server = make_endpoint();
    auto client = make_endpoint();
    Router router(server);
    ASSERT_TRUE(router.accept(kEcho, echo).ok());
    router.spawn();
    introduce(client, server);

    auto reply = run([&]() -> asio::awaitable<Result<std::string>> {
        auto conn = co_await client.connect(server.id(), kEcho);
        if (!conn) co_return conn.error();
        EXPECT_EQ(conn->remote_id(), server.id());
        auto stream = co_await conn->open_bi();
        if (!stream) co_return stream.error();
        auto w = co_await stream->write_all(std::string_view("hello"));
        if (!w) co_return w.error();
        if (auto f = stream->finish(); !f) co_return f.error();
        auto r = co_await stream->read_to_end(100);
        conn->close(0, "done");
        co_return r;
    }());
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_EQ(reply.value(), "hello");
}

}  // namespace
}  // namespace harlune::p2p
