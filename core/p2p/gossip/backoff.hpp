#pragma once
// Reconnect delays.

#include <cstdint>
#include <random>

namespace harlune::gossip {

// Delay before the next attempt after `failures` consecutive failures (1 = the first): initial_ms doubled
// per further failure, capped at max_ms, plus a random quarter of that on top so that nodes that lost
// each other at the same moment do not retry in lockstep.
inline std::uint64_t backoff_delay_ms(std::uint32_t failures, std::uint64_t initial_ms, std::uint64_t max_ms,
                                      std::mt19937_64& rng) {
    std::uint64_t d = initial_ms;
    for (std::uint32_t i = 1; i < failures && d < max_ms; ++i) d *= 2;
    if (d > max_ms) d = max_ms;
    std::uint64_t jitter = d / 4 == 0 ? 0 : rng() % (d / 4 + 1);
    return d + jitter;
}

}  // namespace harlune::gossip
