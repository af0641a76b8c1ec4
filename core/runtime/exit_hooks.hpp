#pragma once
// Work that must happen when the process ends on Ctrl-C, after the runtime stopped and before exit:
// nothing is torn down in order, so only a few things register here (a running prover is killed, the
// peer endpoint withdraws its published address). Hooks run once, newest first; they must not block.

#include <functional>

namespace harlune {

void add_exit_hook(std::function<void()> hook);

// Runs and forgets every registered hook. Called by the process entry only.
void run_exit_hooks();

}  // namespace harlune
