/*
 * Keeps all of a PullWatch's state in a Shared object that timer handlers hold by shared_ptr, so
 * it outlives the PullWatch while callbacks are pending. The constructor posts onto a strand to
 * arm the deadline timer and the first pace window, and each window handler arms the next. moved()
 * and the pace switches touch only atomics, so callers on other threads never touch the timers.
 * end() records the first reason and closes the connection once. The destructor sets stopped and
 * posts cancellation of both timers.
 */
#include "core/shell/pull_watch.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

namespace harlune {

namespace asio = boost::asio;

namespace {
// The pace's switch: a window is judged only when the pace was on for all of it.
enum Pacing : int { kOff, kStarting, kOn };
}  // namespace

struct PullWatch::Shared : std::enable_shared_from_this<Shared> {
    Shared(asio::any_io_executor executor, p2p::Connection conn, PullPaceLimits limits)
        : strand(asio::make_strand(std::move(executor))),
          deadline_timer(strand),
          window_timer(strand),
          connection(std::move(conn)),
          pace(limits),
          window(limits.window) {}

    asio::strand<asio::any_io_executor> strand;
    asio::steady_timer deadline_timer;  // touched on the strand only
    asio::steady_timer window_timer;    // touched on the strand only
    p2p::Connection connection;
    PullPace pace;  // on the strand only
    const std::chrono::milliseconds window;
    std::atomic<std::uint64_t> moved{0};
    std::atomic<int> pacing{kOff};
    std::atomic<Ended> ended{Ended::No};
    std::atomic<bool> stopped{false};

    // Only the first reason wins: a deadline firing after TooSlow neither overwrites it nor closes
    // again.
    void end(Ended why) {
        Ended none = Ended::No;
        if (ended.compare_exchange_strong(none, why)) connection.close(0, "");
    }

    void arm_window() {
        window_timer.expires_after(window);
        window_timer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
            if (ec || self->stopped.load()) return;
            const std::uint64_t total = self->moved.load();
            int starting = kStarting;
            // If pace_on came midway through window 1, that window ends at kStarting, so it is
            // only rebased; the end of window 2 is the first one judged.
            if (self->pacing.load() == kOn) {
                if (!self->pace.window_ends(total)) {
                    self->end(Ended::TooSlow);
                    return;
                }
            } else {
                self->pace.rebase(total);
                // If pace_off ran in between, the exchange fails and pacing stays off; while off,
                // each window just rebases.
                self->pacing.compare_exchange_strong(starting, kOn);  // judged from the next window on
            }
            self->arm_window();
        });
    }
};

PullWatch::PullWatch(asio::any_io_executor executor, p2p::Connection connection,
                     std::chrono::steady_clock::time_point deadline, PullPaceLimits pace)
    : shared_(std::make_shared<Shared>(std::move(executor), std::move(connection), pace)) {
    // Timer setup runs on the strand; a watch destroyed before this runs has set stopped, so
    // nothing is armed.
    asio::post(shared_->strand, [s = shared_, deadline] {
        if (s->stopped.load()) return;
        s->deadline_timer.expires_at(deadline);
        s->deadline_timer.async_wait([s](const boost::system::error_code& ec) {
            if (!ec && !s->stopped.load()) s->end(Ended::Deadline);
        });
        s->arm_window();
    });
}

// Cancellation is posted rather than awaited; handlers then see an error or stopped and return,
// and the captured shared_ptr keeps Shared alive until they have.
PullWatch::~PullWatch() {
    shared_->stopped.store(true);
    asio::post(shared_->strand, [s = shared_] {
        s->deadline_timer.cancel();
        s->window_timer.cancel();
    });
}

void PullWatch::moved(std::uint64_t n) {
    shared_->moved.fetch_add(n);
}

void PullWatch::pace_on() {
    int off = kOff;
    // Only kOff moves to kStarting, so a repeated pace_on does not restart the unjudged window.
    shared_->pacing.compare_exchange_strong(off, kStarting);
}

void PullWatch::pace_off() {
    shared_->pacing.store(kOff);
}

PullWatch::Ended PullWatch::ended() const {
    return shared_->ended.load();
}

}  // namespace harlune
