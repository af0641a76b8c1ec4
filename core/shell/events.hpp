#pragma once
// The items of the `events` broadcast channel.

#include <cstddef>
#include <memory>
#include <variant>

#include "core/engine/engine_state.hpp"
#include "core/runtime/broadcast.hpp"

namespace harlune {

struct Status;  // the health snapshot

// Status and RecentEntry travel by shared pointer so that a lagging receiver's copies stay cheap.
using Event = std::variant<std::shared_ptr<const Status>, std::shared_ptr<const RecentEntry>, LogRecord>;
using EventChannel = Broadcast<Event>;

inline constexpr std::size_t kEventCapacity = 512;

}  // namespace harlune
