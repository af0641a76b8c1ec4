#pragma once
// A place where suspended operations wait for a change of the state guarded by the endpoint's lock.
//
// Protocol (no lost wake-ups): under the lock, a waiter checks its condition and remembers `gen`;
// after releasing the lock it suspends with that value. Every change bumps `gen` under the lock, so a
// waiter that suspends after a change sees a different `gen` and resumes at once. A woken waiter
// re-checks its condition; wake-ups carry no value.

#include <boost/asio/any_completion_handler.hpp>
#include <cstdint>
#include <vector>

namespace harlune::p2p::detail {

using WakeHandler = boost::asio::any_completion_handler<void()>;

struct WaitSlot {
    std::uint64_t gen = 0;
    std::vector<WakeHandler> waiters;
};

}  // namespace harlune::p2p::detail
