// A 64 MiB journal-shaped pull between two processes on loopback: the puller sends 8 bytes, the server
// answers 64 MiB and finishes, the puller reads to the end and closes with 0 "done". Prints the time per
// pull next to a baseline measured in the same run: the same 64 MiB over a plain loopback TCP socket.
//
//   ./build/p2p_pull [pulls]      (default 5)

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/p2p/endpoint.hpp"
#include "core/p2p/router.hpp"

namespace asio = boost::asio;
using namespace harlune::p2p;

namespace {

// Size of the server's reply, and also the limit the puller passes to read_to_end and the exact
// size it checks for, so a short or cut reply fails the pull.
constexpr std::size_t kReply = 64u << 20;
constexpr const char* kAlpn = "harlune/journal/1";

// Port 0 lets the system pick a free loopback port for each endpoint; server and puller share the
// same directory.
EndpointOptions loopback_options(const std::filesystem::path& dir) {
    EndpointOptions options;
    options.bind = {asio::ip::make_address_v4("127.0.0.1"), 0};
    options.directory = dir;
    return options;
}

// Child: serves pulls until the parent closes `control`.
[[noreturn]] void serve(int control, const std::filesystem::path& dir) {
    asio::io_context io;
    auto endpoint = Endpoint::bind(io.get_executor(), SecretKey::generate(), loopback_options(dir));
    if (!endpoint) {
        std::fprintf(stderr, "server: %s\n", endpoint.error().message.c_str());
        std::_Exit(1);
    }
    // Every hundredth byte (indices 99, 199, …) becomes a newline, so the 64 MiB reply has
    // journal-like lines of 100 bytes each.
    std::string reply(kReply, 'j');
    for (std::size_t i = 99; i < reply.size(); i += 100) reply[i] = '\n';
    Router router(*endpoint);
    (void)router.accept(kAlpn, [&reply](Connection conn) -> asio::awaitable<Result<void>> {
        auto stream = co_await conn.accept_bi();
        if (!stream) co_return stream.error();
        auto request = co_await stream->read_to_end(16);
        if (!request) co_return request.error();
        if (auto w = co_await stream->write_all(reply); !w) co_return w.error();
        if (auto f = stream->finish(); !f) co_return f.error();
        co_await conn.closed();
        co_return Result<void>{};
    });
    router.spawn();
    // The parent reads exactly 65 bytes from `control` and parses the first 64 as the id, so the
    // id's text must be 64 characters.
    std::string id = endpoint->id().to_text() + "\n";
    if (::write(control, id.data(), id.size()) != static_cast<ssize_t>(id.size())) std::_Exit(1);
    // Blocks until the parent closes its end of the socket pair, then posts the close onto the
    // io_context, so it runs on the thread that runs `io`.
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

// Adds user and system time; with RUSAGE_CHILDREN it counts only children already waited for,
// which is why main reads it after waitpid.
double cpu_seconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double quic_pull(asio::io_context& io, Endpoint& client, const EndpointId& server) {
    auto start = std::chrono::steady_clock::now();
    // The coroutine runs on the runner thread that drives `io`, while this thread blocks in
    // future.get().
    auto future = asio::co_spawn(
        io,
        [&]() -> asio::awaitable<Result<std::size_t>> {
            auto conn = co_await client.connect(server, kAlpn);
            if (!conn) co_return conn.error();
            auto stream = co_await conn->open_bi();
            if (!stream) co_return stream.error();
            // An 8-byte request, within the server's 16-byte read limit.
            if (auto w = co_await stream->write_all(std::string_view("\1\0\0\0\0\0\0\0", 8)); !w)
                co_return w.error();
            if (auto f = stream->finish(); !f) co_return f.error();
            auto reply = co_await stream->read_to_end(kReply);
            if (!reply) co_return reply.error();
            // Closing with code 0 lets the server's handler, waiting on conn.closed(), return.
            conn->close(0, "done");
            co_return reply->size();
        },
        asio::use_future);
    auto size = future.get();
    if (!size || *size != kReply) {
        std::fprintf(stderr, "pull failed: %s\n", size ? "short reply" : size.error().message.c_str());
        std::exit(1);
    }
    // The time covers connecting as well, so each pull pays its own handshake.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The same bytes over loopback TCP, sender in a thread of this process.
double tcp_baseline() {
    asio::io_context io;
    // The acceptor listens before the sender thread starts, so the connect below cannot arrive
    // before anyone is listening; all calls are blocking and `io` is never run.
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
    std::thread sender([&] {
        asio::ip::tcp::socket s(io);
        acceptor.accept(s);
        std::string reply(kReply, 'j');
        asio::write(s, asio::buffer(reply));
    });
    auto start = std::chrono::steady_clock::now();
    asio::ip::tcp::socket s(io);
    s.connect(acceptor.local_endpoint());
    std::string in(kReply, '\0');
    asio::read(s, asio::buffer(in));
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sender.join();
    return secs;
}

}  // namespace

int main(int argc, char** argv) {
    int pulls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    auto dir = std::filesystem::temp_directory_path() / ("harlune-p2p-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Only the owner may use the directory both endpoints are given.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);

    int fds[2];
    // Control channel: the child writes its endpoint id on it, and the parent closing fds[0] tells
    // the child to stop.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 1;
    pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        serve(fds[1], dir);
    }
    ::close(fds[1]);
    char buf[65];
    std::size_t got = 0;
    // Reads may return fewer bytes than asked, so keep reading until all 65 have come; end of file
    // or an error ends the run.
    while (got < sizeof buf) {
        ssize_t n = ::read(fds[0], buf + got, sizeof buf - got);
        if (n <= 0) return 1;
        got += static_cast<std::size_t>(n);
    }
    auto server = parse_endpoint_id(std::string_view(buf, 64));
    if (!server) return 1;

    asio::io_context io;
    // Keeps io.run() from returning while no pull is pending between pulls.
    auto work = asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });
    auto client = Endpoint::bind(io.get_executor(), SecretKey::generate(), loopback_options(dir));
    if (!client) return 1;

    std::vector<double> times;
    double cpu_before = cpu_seconds(RUSAGE_SELF);
    for (int i = 0; i < pulls; ++i) times.push_back(quic_pull(io, *client, *server));
    // RUSAGE_SELF covers every thread of this process, runner thread included.
    double client_cpu = (cpu_seconds(RUSAGE_SELF) - cpu_before) / pulls;
    double baseline = tcp_baseline();
    std::sort(times.begin(), times.end());
    // With 5 pulls this is index 2, the middle one; with an even count it is the upper of the two
    // middle times.
    double median = times[times.size() / 2];
    std::printf(
        "p2p_pull: 64 MiB reply over QUIC between two processes: median %.3f s (min %.3f, max %.3f, %d "
        "pulls), "
        "%.0f MiB/s\n",
        median, times.front(), times.back(), pulls, 64 / median);
    std::printf("baseline: 64 MiB over loopback TCP: %.3f s; ratio QUIC/TCP %.1f\n", baseline,
                median / baseline);

    // Order matters: close the client, release the work guard so the runner's io.run() can return,
    // join it, then close fds[0] so the child's watcher sees end of file and the child exits.
    client->close();
    work.reset();
    runner.join();
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child's CPU also includes its start-up (binding and building the reply), spread over the
    // pulls.
    double server_cpu = cpu_seconds(RUSAGE_CHILDREN) / pulls;
    std::printf("cpu per pull: puller %.3f s, server %.3f s (independent of other load on the machine)\n",
                client_cpu, server_cpu);
    std::filesystem::remove_all(dir);
    return 0;
}
