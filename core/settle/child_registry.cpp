#include "core/settle/child_registry.hpp"

#include <signal.h>

#include <mutex>
#include <set>

namespace harlune {

namespace {

// Both intentionally leaked: the exit path may run after static destructors started.
std::mutex& registry_mutex() {
    static auto* m = new std::mutex();
    return *m;
}

std::set<pid_t>& registry() {
    static auto* groups = new std::set<pid_t>();
    return *groups;
}

}  // namespace

void register_prover_group(pid_t pgid) {
    std::lock_guard lock(registry_mutex());
    registry().insert(pgid);
}

void unregister_prover_group(pid_t pgid) {
    std::lock_guard lock(registry_mutex());
    registry().erase(pgid);
}

void kill_running_provers() {
    std::lock_guard lock(registry_mutex());
    for (pid_t pgid : registry()) ::kill(-pgid, SIGKILL);
    registry().clear();
}

}  // namespace harlune
