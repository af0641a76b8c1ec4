#pragma once
// The items of the `events` broadcast channel and the log record.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "core/runtime/broadcast.hpp"

namespace harlune {

struct Status;  // the health snapshot

// One log line. `level` is a static text: "info", "warn" or "error".
struct LogRecord {
    std::string message;
    const char* level = "info";
    std::uint64_t ts = 0;  // Unix seconds, taken before the engine lock
};

// One journaled entry, kept in the `recent_entries` ring and published as an event.
struct RecentEntry {
    std::string summary;
    const char* kind = "unknown";  // entry kind name
    std::uint64_t seq = 0;
    std::uint64_t ts = 0;  // Unix seconds: when the request was handled
};

// Status and RecentEntry travel by shared pointer so that a lagging receiver's copies stay cheap.
using Event = std::variant<std::shared_ptr<const Status>, std::shared_ptr<const RecentEntry>, LogRecord>;
using EventChannel = Broadcast<Event>;

inline constexpr std::size_t kEventCapacity = 512;
inline constexpr std::size_t kLogRecordsMax = 500;
inline constexpr std::size_t kRecentEntriesMax = 300;

}  // namespace harlune
