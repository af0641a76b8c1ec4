/*
 * Keeps process-wide exit hooks behind one mutex; running swaps the list out under the lock, then
 * calls the hooks unlocked.
 */
#include "core/runtime/exit_hooks.hpp"

#include <mutex>
#include <vector>

namespace harlune {
namespace {

std::mutex& hooks_mutex() {
    static std::mutex m;
    return m;
}

std::vector<std::function<void()>>& hooks() {
    static std::vector<std::function<void()>> h;
    return h;
}

}  // namespace

void add_exit_hook(std::function<void()> hook) {
    std::lock_guard lock(hooks_mutex());
    hooks().push_back(std::move(hook));
}

void run_exit_hooks() {
    std::vector<std::function<void()>> taken;
    {
        std::lock_guard lock(hooks_mutex());
        taken.swap(hooks());
    }
    // Reverse iteration runs newest first; hooks added meanwhile land in the emptied list, not in
    // this run.
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) (*it)();
}

}  // namespace harlune
