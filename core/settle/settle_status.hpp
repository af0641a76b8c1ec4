#pragma once
// What the settlement task shows of itself. Lives, with `retry_after`, behind the `settle` lock of
// AppState: the settlement task writes it (claim, record, reschedule), the intent handler sets only
// `requested`, the health and announce tasks read a copy.

#include <cstdint>
#include <optional>
#include <string>

namespace harlune {

struct SettleStatus {
    bool running = false;                         // a prover run is under way (claim to record)
    std::optional<std::string> requested;         // a pending request with its reason; cleared at every claim
    std::optional<std::uint64_t> next_scheduled;  // Unix seconds of the next daily run
    std::optional<std::uint64_t> last_started;    // Unix seconds of the last claim that ran the prover
    std::optional<std::uint64_t> last_finished;   // Unix seconds when the last outcome was recorded
    std::optional<bool> last_ok;
    std::optional<std::string> last_reason;  // the request text, "daily" or "{n} entries pending"
    std::optional<std::string> last_error;   // absent after a successful run
    std::optional<std::string> last_tx;      // from the last run that produced a result
    std::optional<std::string> last_root;
    std::optional<std::uint64_t> last_entries;
    std::optional<std::uint64_t> last_ms;  // duration of the last run

    bool operator==(const SettleStatus&) const = default;
};

// The value behind the `settle` lock.
struct SettleState {
    SettleStatus status;
    // Unix seconds before which the daily and pending-count triggers are ignored (set after a failed run,
    // 0 after a successful one). Requests are never held back by it. Not shown to readers of the status.
    std::uint64_t retry_after = 0;
};

// A field-by-field copy, taken by readers under the `settle` read lock.
inline SettleStatus clone_settle_status(const SettleStatus& status) {
    return status;
}

}  // namespace harlune
