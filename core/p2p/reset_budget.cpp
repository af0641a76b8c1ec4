#include "core/p2p/reset_budget.hpp"

namespace harlune::p2p {

bool ResetBudget::take(const boost::asio::ip::address& to, std::uint64_t now_ns) {
    constexpr std::uint64_t kSecondNs = 1'000'000'000;
    if (!started_ || now_ns - second_start_ns_ >= kSecondNs) {
        started_ = true;
        second_start_ns_ = now_ns;
        sent_ = 0;
        by_source_.clear();
    }
    if (sent_ >= kPerSecond) return false;
    auto it = by_source_.find(to);
    if (it != by_source_.end() && it->second >= kPerSource) return false;
    // An address enters the map only with a reset sent to it: at most kPerSecond of them.
    ++sent_;
    if (it == by_source_.end()) {
        by_source_.emplace(to, 1);
    } else {
        ++it->second;
    }
    return true;
}

}  // namespace harlune::p2p
