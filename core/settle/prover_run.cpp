#include "core/settle/prover_run.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>

#include "core/settle/child_registry.hpp"
#include "core/settle/output_tail.hpp"

namespace harlune {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);
// The timer cannot hold a configured limit of billions of years; a century is "never" for a run.
constexpr std::uint64_t kMaxTimeoutSecs = 100ull * 365 * 86400;
// After SIGKILL the child is normally gone at once; this only bounds a child stuck in the kernel.
constexpr auto kReapAfterKill = std::chrono::seconds(5);
// Poll period when the kernel offers no process descriptor.
constexpr auto kExitPoll = std::chrono::milliseconds(20);

std::uint64_t whole_ms(Clock::duration d) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Kills and reaps the child unless the run reaped it: the path taken when the coroutine is destroyed
// with the runtime. A child killed here may stay a zombie until the daemon exits, which is imminent.
struct ChildGuard {
    pid_t pid;
    bool reaped = false;
    ~ChildGuard() {
        if (reaped) return;
        ::kill(-pid, SIGKILL);
        unregister_prover_group(pid);
        int status = 0;
        ::waitpid(pid, &status, WNOHANG);
    }
};

// Reads `d` to its end (or an error, or cancellation) into `tail`.
asio::awaitable<void> drain(asio::posix::stream_descriptor& d, OutputTail& tail) {
    try {
        std::array<char, 16384> buf;
        for (;;) {
            auto [ec, n] = co_await d.async_read_some(asio::buffer(buf), kAsTuple);
            tail.append(buf.data(), n);
            if (ec) co_return;
        }
    } catch (...) {
        // Cancelled while suspended: the caller decides what the run's outcome is.
    }
}

// Completes once the child has exited, without reaping it.
asio::awaitable<void> wait_exit(pid_t pid, asio::posix::stream_descriptor* pidfd) {
    try {
        if (pidfd != nullptr) {
            // A process descriptor becomes readable when the process exits.
            co_await pidfd->async_wait(asio::posix::descriptor_base::wait_read, kAsTuple);
            co_return;
        }
        asio::steady_timer timer(co_await asio::this_coro::executor);
        for (;;) {
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) co_return;
            if (info.si_pid == pid) co_return;
            timer.expires_after(kExitPoll);
            auto [ec] = co_await timer.async_wait(kAsTuple);
            if (ec) co_return;
        }
    } catch (...) {
    }
}

// Reaps the exited child and reads how it ended.
ProverExit reap(ChildGuard& guard) {
    unregister_prover_group(guard.pid);
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(guard.pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    guard.reaped = true;
    ProverExit exit;
    if (r == guard.pid && WIFEXITED(status)) {
        exit.code = WEXITSTATUS(status);
    } else if (r == guard.pid && WIFSIGNALED(status)) {
        exit.signal = WTERMSIG(status);
    }
    return exit;
}

}  // namespace

asio::awaitable<ProverOutcome> run_prover(ProverCommand cmd) {
    auto ex = co_await asio::this_coro::executor;
    const auto start = Clock::now();
    const std::uint64_t limit_secs = std::min(cmd.timeout_secs, kMaxTimeoutSecs);

    std::error_code spawn_error;
    std::optional<SpawnedProver> child = spawn_prover(cmd, spawn_error);
    if (!child) {
        ProverOutcome out = prover_not_started(spawn_error.message(), cmd.program, prover_start_where(cmd));
        out.ms = whole_ms(Clock::now() - start);
        co_return out;
    }
    ChildGuard guard{child->pid};
    asio::posix::stream_descriptor out_pipe(ex, child->stdout_fd);
    asio::posix::stream_descriptor err_pipe(ex, child->stderr_fd);
    std::optional<asio::posix::stream_descriptor> pidfd;
    int raw_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child->pid, 0));
    if (raw_pidfd >= 0) pidfd.emplace(ex, raw_pidfd);
    asio::posix::stream_descriptor* pidfd_ptr = pidfd ? &*pidfd : nullptr;

    OutputTail out_tail(kProverStdoutKeepBytes);
    OutputTail err_tail(kProverStderrKeepBytes);
    asio::steady_timer limit(ex);
    limit.expires_at(start + std::chrono::seconds(limit_secs));

    auto finished = co_await (
        (drain(out_pipe, out_tail) && drain(err_pipe, err_tail) && wait_exit(guard.pid, pidfd_ptr)) ||
        limit.async_wait(asio::use_awaitable));

    if (finished.index() == 0) {
        ProverExit exit = reap(guard);
        ProverOutcome outcome = prover_outcome_from_exit(exit, out_tail.kept_whole_lines(), err_tail.kept());
        outcome.ms = whole_ms(Clock::now() - start);
        co_return outcome;
    }

    // The limit passed: kill the whole group (a shell's children included), then reap the leader.
    const auto ms = whole_ms(Clock::now() - start);
    ::kill(-guard.pid, SIGKILL);
    asio::steady_timer reap_limit(ex);
    reap_limit.expires_after(kReapAfterKill);
    auto reaped = co_await (wait_exit(guard.pid, pidfd_ptr) || reap_limit.async_wait(asio::use_awaitable));
    if (reaped.index() == 0) reap(guard);
    ProverOutcome outcome = prover_timed_out(cmd.timeout_secs);
    outcome.ms = ms;
    co_return outcome;
}

}  // namespace harlune
