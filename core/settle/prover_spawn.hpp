#pragma once
// Starting the prover process (the blocking-free part: posix_spawn returns once the program is loaded
// or failed to load).

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace harlune {

struct ProverCommand {
    std::string program;  // looked up in PATH when it holds no "/"
    std::vector<std::string> args;  // passed as the argument vector, never through a shell
    // Added to (or replacing in) the daemon's own environment, in key order. Entries that an environment
    // cannot hold (an empty key, a key with "=", a NUL byte anywhere) are left out.
    std::map<std::string, std::string> env;
    std::optional<std::filesystem::path> working_dir;  // none: the daemon's
    std::uint64_t timeout_secs = 0;
};

struct SpawnedProver {
    pid_t pid = -1;         // also the id of the child's own process group
    int stdout_fd = -1;     // read ends of the output pipes, close-on-exec; the caller owns them
    int stderr_fd = -1;
};

// Starts `cmd` in a new process group with standard output and standard error on fresh pipes,
// standard input inherited, every other descriptor closed, signal mask cleared and SIGPIPE at its
// default. On success the child is registered for kill_running_provers. The error is the spawn's own
// (program not found, working directory missing, ...).
std::optional<SpawnedProver> spawn_prover(const ProverCommand& cmd, std::error_code& error);

// The daemon's environment with `extra` merged in, as "KEY=VALUE" texts.
std::vector<std::string> merged_environment(const std::map<std::string, std::string>& extra);

}  // namespace harlune
