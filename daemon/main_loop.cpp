/*
 * Prints each log record from the event channel to `out` and returns once the shutdown flag is
 * seen; one sentence covers the flow.
 */
#include "daemon/main_loop.hpp"

#include <boost/asio/use_awaitable.hpp>
#include <random>
#include <string>

namespace harlune {

boost::asio::awaitable<void> main_loop(EventChannel::Receiver rx, const std::atomic<bool>& shutdown,
                                       std::FILE* out) {
    std::minstd_rand coin(std::random_device{}());
    // Kept across iterations so its capacity is reused from one record to the next.
    std::string line;
    for (;;) {
        // On a false flip, shutdown is checked only after try_recv finds nothing.
        bool shutdown_first = (coin() & 1) != 0;
        if (shutdown_first && shutdown.load()) co_return;
        auto r = rx.try_recv();
        if (auto* ev = std::get_if<Event>(&r)) {
            if (auto* log = std::get_if<LogRecord>(ev)) {
                line.assign("[").append(log->level).append("] ").append(log->message).push_back('\n');
                std::fwrite(line.data(), 1, line.size(), out);
                // Flushed per record so each line shows at once.
                std::fflush(out);
            }
            continue;
        }
        // A lag report carries nothing to print, so the loop retries immediately.
        if (std::holds_alternative<Lagged>(r)) continue;
        if (shutdown.load()) co_return;
        // Nothing to print (the channel cannot close while the state holds its sender): wait for either side.
        co_await rx.wake()->async_wait(boost::asio::use_awaitable);
    }
}

}  // namespace harlune
