#pragma once
// The time bounds of one journal pull, used by both sides: an overall deadline and a minimum pace
// (PullPace). When either is broken the watch closes the connection (code 0, no reason: as when its
// handler drops it), so every operation waiting on the peer fails and the pull ends; ended() then says
// why, for the error the pull reports.
//
// The pace is judged only while it is switched on (while the reply moves), over whole windows: a
// window in which it was switched on midway is not judged.
//
// Thread safety: moved() and the switches may be called from any thread; the timers run on a strand of
// the given executor. Destruction stops both timers; it never waits for them.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <memory>

#include "core/p2p/endpoint.hpp"
#include "core/peers/pull_pace.hpp"

namespace harlune {

class PullWatch {
  public:
    enum class Ended { No, Deadline, TooSlow };

    PullWatch(boost::asio::any_io_executor executor, p2p::Connection connection,
              std::chrono::steady_clock::time_point deadline, PullPaceLimits pace);
    ~PullWatch();
    PullWatch(const PullWatch&) = delete;
    PullWatch& operator=(const PullWatch&) = delete;

    // `n` more reply bytes moved (written to the connection, or read from it).
    void moved(std::uint64_t n);
    void pace_on();
    void pace_off();

    Ended ended() const;

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace harlune
