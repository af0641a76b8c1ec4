// The journal pull shape between two processes on loopback: a forked server process publishes its
// address in a per-host directory of this test only, the test process finds it there by id alone,
// pulls, and reads back over a pipe what the server saw.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "core/p2p/endpoint.hpp"
#include "core/p2p/router.hpp"

namespace harlune::p2p {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// The child's router.accept and the parent's connect both name this protocol, so the server's
// handler runs only for pulls made under this exact text.
constexpr const char* kAlpn = "harlune/journal/1";
// 64 << 20 is 67,108,864 bytes (64 MiB). The server writes exactly this many, and the client's
// read_to_end takes at most this many, so a correct reply fills the limit exactly.
constexpr std::size_t kReply = 64u << 20;

// The pattern cycles through the 23 letters 'a' to 'w'. Because 23 does not divide a power of two,
// a byte read at a shifted offset shows a different letter; for example, i = 25 gives 'c'.
char reply_byte(std::size_t i) {
    return static_cast<char>('a' + i % 23);
}

// Port 0 lets the OS pick a free loopback port. Both processes use the same directory, so the
// client can find the server's published address from its id alone.
EndpointOptions options_in(const fs::path& dir) {
    EndpointOptions options;
    options.bind = {asio::ip::make_address_v4("127.0.0.1"), 0};
    options.directory = dir;
    return options;
}

// Each line goes out in one write. If the write is short, the child exits with 3, and TearDown's
// waitpid reports that as a failure. _Exit skips destructors and atexit handlers in the forked
// child.
void write_line(int fd, const std::string& line) {
    std::string text = line + "\n";
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::_Exit(3);
}

// The child: one endpoint serving kAlpn. It answers the first request with kReply pattern bytes (or
// refuses with 1 "not allowed"), reports how the connection closed, and exits when the parent hangs up.
[[noreturn]] void server_process(int control, const fs::path& dir, bool refuse) {
    asio::io_context io;
    auto endpoint = Endpoint::bind(io.get_executor(), SecretKey::generate(), options_in(dir));
    if (!endpoint) std::_Exit(2);
    Router router(*endpoint);
    // When refusing, the handler closes with application code 1 and never accepts a stream, so the
    // puller sees the close instead of a reply.
    auto accepted = router.accept(kAlpn, [control, refuse](Connection conn) -> asio::awaitable<Result<void>> {
        if (refuse) {
            conn.close(1, "not allowed");
            co_return Result<void>{};
        }
        auto stream = co_await conn.accept_bi();
        if (!stream) co_return stream.error();
        // The request is capped at 16 bytes, and the client sends 8. The size read is the number
        // reported back in the control line.
        auto request = co_await stream->read_to_end(16);
        if (!request) co_return request.error();
        std::string reply(kReply, '\0');
        for (std::size_t i = 0; i < kReply; ++i) reply[i] = reply_byte(i);
        if (auto w = co_await stream->write_all(reply); !w) co_return w.error();
        if (auto f = stream->finish(); !f) co_return f.error();
        // The handler waits for the puller to close, so that the report can say who closed and
        // with which code and reason.
        CloseInfo info = co_await conn.closed();
        write_line(control, "request " + std::to_string(request->size()) + " closed " +
                                std::to_string(static_cast<int>(info.by)) + " " +
                                std::to_string(info.application) + " " + std::to_string(info.code) + " " +
                                info.reason);
        co_return Result<void>{};
    });
    if (!accepted) std::_Exit(2);
    router.spawn();
    // The id is the first line on the socket pair. start_server blocks on it before binding its
    // own endpoint.
    write_line(control, endpoint->id().to_text());
    // read returns 0 once the parent closes its end in TearDown. The close is then posted onto io,
    // so the endpoint is closed on the thread that runs it, and io.run can return.
    std::thread watcher([&] {
        char c;
        while (::read(control, &c, 1) > 0) {
        }
        asio::post(io, [&] { endpoint->close(); });
    });
    io.run();
    watcher.join();
    std::_Exit(0);
}

class PullBetweenProcesses : public ::testing::Test {
  protected:
    void start_server(bool refuse) {
        // The directory name carries the test process's pid, so runs on one host do not share a
        // directory.
        dir_ = fs::temp_directory_path() / ("harlune-p2p-e2e-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        fs::permissions(dir_, fs::perms::owner_all);
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        // Fork before this process starts any thread.
        child_ = ::fork();
        ASSERT_GE(child_, 0);
        if (child_ == 0) {
            ::close(fds[0]);
            server_process(fds[1], dir_, refuse);
        }
        ::close(fds[1]);
        control_ = fds[0];
        // If the child fails before publishing, it exits and read_line returns an empty line. The
        // id then does not parse, and the ASSERT stops the test.
        auto id = parse_endpoint_id(read_line());
        ASSERT_TRUE(id.has_value());
        server_id_.emplace(*id);
        // work_ keeps io_.run from returning while no coroutine is pending yet.
        runner_ = std::thread([this] { io_.run(); });
        auto endpoint = Endpoint::bind(io_.get_executor(), SecretKey::generate(), options_in(dir_));
        ASSERT_TRUE(endpoint.has_value()) << endpoint.error().message;
        client_.emplace(*endpoint);
    }

    // The order matters here. The client closes first. Resetting work_ then lets the runner finish
    // and join. Closing control_ gives the child EOF, so it closes its endpoint and exits, and
    // only then does waitpid collect its status.
    void TearDown() override {
        if (client_) client_->close();
        client_.reset();
        work_.reset();
        if (runner_.joinable()) runner_.join();
        if (control_ >= 0) ::close(control_);
        if (child_ > 0) {
            int status = 0;
            ::waitpid(child_, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        fs::remove_all(dir_);
    }

    // The loop reads one byte at a time and stops at a newline or at EOF/error. The newline is not
    // included in the result.
    std::string read_line() {
        std::string line;
        char c;
        while (::read(control_, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }

    // Pull with the shape of the journal protocol; the connection is dropped on failure.
    Result<std::string> pull() {
        // The coroutine runs on the runner thread. The calling thread blocks on the future.
        auto future = asio::co_spawn(
            io_,
            [this]() -> asio::awaitable<Result<std::string>> {
                auto conn = co_await client_->connect(*server_id_, kAlpn);
                if (!conn) co_return conn.error();
                auto stream = co_await conn->open_bi();
                if (!stream) co_return stream.error();
                // The request is eight zero bytes. finish ends the send side, which lets the
                // server's read_to_end complete.
                if (auto w = co_await stream->write_all(std::string_view("\0\0\0\0\0\0\0\0", 8)); !w)
                    co_return w.error();
                if (auto f = stream->finish(); !f) co_return f.error();
                auto reply = co_await stream->read_to_end(kReply);
                if (!reply) co_return reply.error();
                // The server reports code 0 and "done" in its closing line.
                conn->close(0, "done");
                co_return reply;
            },
            asio::use_future);
        // After two minutes the test aborts rather than hanging the whole suite.
        if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready) std::abort();
        return future.get();
    }

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
    std::thread runner_;
    std::optional<Endpoint> client_;
    std::optional<EndpointId> server_id_;
    fs::path dir_;
    pid_t child_ = -1;
    int control_ = -1;
};

TEST_F(PullBetweenProcesses, EightByteRequestGetsSixtyFourMebibytesReadToTheEnd) {
    start_server(false);
    auto reply = pull();
    ASSERT_TRUE(reply.has_value()) << reply.error().message;
    ASSERT_EQ(reply->size(), kReply);
    // A step of 65537 samples 1024 positions across the 64 MiB reply.
    for (std::size_t i = 0; i < kReply; i += 65537) ASSERT_EQ((*reply)[i], reply_byte(i)) << i;
    EXPECT_EQ((*reply)[kReply - 1], reply_byte(kReply - 1));
    // The server read 8 request bytes and saw the puller's close: by peer, application code 0, "done".
    EXPECT_EQ(read_line(), "request 8 closed 1 1 0 done");
}

TEST_F(PullBetweenProcesses, RefusedPullerSeesCodeOneAndNotAllowed) {
    start_server(true);
    auto reply = pull();
    ASSERT_FALSE(reply.has_value());
    // A refusal surfaces as a ConnectionClosed error carrying the peer's close info, not as an
    // empty reply.
    ASSERT_EQ(reply.error().code, Errc::ConnectionClosed) << reply.error().message;
    ASSERT_TRUE(reply.error().close.has_value());
    EXPECT_EQ(reply.error().close->by, CloseInfo::By::Peer);
    EXPECT_EQ(reply.error().close->code, 1u);
    EXPECT_EQ(reply.error().close->reason, "not allowed");
}

}  // namespace
}  // namespace harlune::p2p
