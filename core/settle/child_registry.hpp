#pragma once
// The prover children alive in this process, so that the process entry can kill them on its way out:
// each child leads its own process group (Ctrl-C at the console does not reach it), and a task that
// ends with the runtime never gets to kill its child itself.

#include <sys/types.h>

namespace harlune {

// Records a live child's process group. Call right after the spawn.
void register_prover_group(pid_t pgid);

// Forgets it. Call before the child is reaped (while its id cannot be reused), so that
// kill_running_provers never signals a recycled id.
void unregister_prover_group(pid_t pgid);

// Sends SIGKILL to every registered process group and forgets them. Safe from any thread, also while
// runs are in progress; the process entry calls it before exiting.
void kill_running_provers();

}  // namespace harlune
