#pragma once
// How many Stateless Resets the endpoint may send: at most kPerSecond a second in all, and of those at
// most kPerSource a second to one address. A reset answers a packet for a connection id nobody holds,
// which anyone can send without a handshake; without the share per address, one address sending such
// junk spends the whole second's budget and the peers whose connections were really forgotten wait out
// their idle timeout instead.
//
// The addresses counted are only those that got a reset in the current second, so there are never more
// than kPerSecond of them; all are forgotten when the next second starts.
//
// Pure bookkeeping: no I/O, the caller passes the time. Not thread-safe; the endpoint calls it under its
// lock.

#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <cstdint>
#include <map>

namespace harlune::p2p {

class ResetBudget {
  public:
    static constexpr std::size_t kPerSecond = 100;
    static constexpr std::size_t kPerSource = 5;

    // Whether a reset to `to` may go out at `now_ns` (monotonic nanoseconds); counts it when it may.
    bool take(const boost::asio::ip::address& to, std::uint64_t now_ns);

    std::size_t sources() const { return by_source_.size(); }

  private:
    std::uint64_t second_start_ns_ = 0;
    bool started_ = false;
    std::size_t sent_ = 0;
    std::map<boost::asio::ip::address, std::size_t> by_source_;
};

}  // namespace harlune::p2p
