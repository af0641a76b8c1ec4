#pragma once
// Set once when the process starts to end (Ctrl-C). Tasks end at their next suspension point when the
// runtime stops, but a long stretch of synchronous work has none: such work (a mirror applying a pulled
// batch, one synced entry after another) reads this flag between its steps and stops there, so that the
// runtime's threads come back at once. Never cleared. Safe from any thread and from a signal's
// completion handler.

#include <atomic>

namespace harlune {

inline std::atomic<bool>& process_stopping() {
    static std::atomic<bool> flag{false};
    return flag;
}

}  // namespace harlune
