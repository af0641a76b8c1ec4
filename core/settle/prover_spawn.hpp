#pragma once
// Starting the prover process (the blocking-free part: posix_spawn returns once the program is loaded
// or failed to load).

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace harlune {

struct ProverCommand {
    std::string program;            // looked up in the PATH of the prover's environment when it holds no "/"
    std::vector<std::string> args;  // passed as the argument vector, never through a shell
    // Added to (or replacing in) the daemon's own environment, in key order. Entries that an environment
    // cannot hold (an empty key, a key with "=", a NUL byte anywhere) are left out.
    std::map<std::string, std::string> env;
    std::optional<std::filesystem::path> working_dir;  // none: the daemon's
    std::uint64_t timeout_secs = 0;
};

struct SpawnedProver {
    pid_t pid = -1;      // also the id of the child's own process group
    int stdout_fd = -1;  // read ends of the output pipes, close-on-exec; the caller owns them
    int stderr_fd = -1;
};

// Starts `cmd` in a new process group with standard output and standard error on fresh pipes,
// standard input inherited, every other descriptor closed, signal mask cleared and SIGPIPE at its
// default. On success the child is registered for kill_running_provers. The error is the spawn's own
// (program not found, working directory missing, ...).
std::optional<SpawnedProver> spawn_prover(const ProverCommand& cmd, std::error_code& error);

// The daemon's environment with `extra` merged in, as "KEY=VALUE" texts.
std::vector<std::string> merged_environment(const std::map<std::string, std::string>& extra);

// The paths to try, in order, to run `program` as a shell's exec would: a name holding "/" as it is;
// otherwise the name in each directory of `path_value` (":"-separated; an empty entry is the working
// directory, so the bare name), or of "/bin:/usr/bin" when there is no PATH. An empty program has none.
std::vector<std::string> program_candidates(const std::string& program,
                                            const std::optional<std::string>& path_value);

// Where a start of `cmd` looked, for its error: " (PATH searched: {PATH of the prover's environment})",
// " (no PATH: /bin:/usr/bin searched)", or for a name holding "/" " (a path: PATH not searched)"; then
// " in working directory {dir}" when one is set.
std::string prover_start_where(const ProverCommand& cmd);

// The value of `key` in "KEY=VALUE" texts (the last one wins); none when absent.
std::optional<std::string> environment_value(const std::vector<std::string>& env, std::string_view key);

}  // namespace harlune
