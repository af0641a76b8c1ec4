/*
 * Starts the prover with posix_spawn in a new process group, with standard output and standard
 * error sent into fresh close-on-exec pipes whose read ends are returned. The child's environment
 * is the daemon's environ with the command's valid extra entries merged in. The program is looked
 * up in that merged environment's PATH, trying each candidate as exec does. A program or argument
 * holding a NUL byte is refused before any pipe is made. After a successful spawn the pid is
 * registered, and the Fds guard closes the write ends so only the child holds them.
 */
#include "core/settle/prover_spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "core/settle/child_registry.hpp"

extern char** environ;

namespace harlune {

namespace {

// A key must be non-empty with no "=" or NUL, and a value must hold no NUL. Otherwise "KEY=VALUE"
// would read back as another key or be cut short, so such entries are dropped.
bool env_entry_ok(const std::string& key, const std::string& value) {
    return !key.empty() && key.find('=') == std::string::npos && key.find('\0') == std::string::npos &&
           value.find('\0') == std::string::npos;
}

// An exec failure after which a path search moves on to the next directory.
bool not_here(int err) {
    return err == ENOENT || err == ENOTDIR || err == ESTALE || err == ENODEV || err == ETIMEDOUT;
}

// Closes the descriptors it holds unless released.
struct Fds {
    // Slots follow the two pipe2 pairs: [0] and [1] from the first, [2] and [3] from the second;
    // -1 marks a slot not held.
    int fd[4] = {-1, -1, -1, -1};
    ~Fds() {
        for (int f : fd)
            if (f >= 0) ::close(f);
    }
};

}  // namespace

std::vector<std::string> merged_environment(const std::map<std::string, std::string>& extra) {
    std::vector<std::string> out;
    // Daemon entries keep their order except those overridden by a valid extra entry; an invalid
    // extra leaves the daemon's entry in place. Example: environ PATH=/a, HOME=/h with extra
    // {PATH: /b} gives HOME=/h then PATH=/b.
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view entry(*e);
        // An entry without "=" takes its whole text as the key, since find returns npos and substr
        // then keeps everything.
        std::string_view key = entry.substr(0, entry.find('='));
        auto it = extra.find(std::string(key));
        if (it != extra.end() && env_entry_ok(it->first, it->second)) continue;  // replaced below
        out.emplace_back(entry);
    }
    for (const auto& [key, value] : extra) {
        if (!env_entry_ok(key, value)) continue;
        out.push_back(key + "=" + value);
    }
    return out;
}

std::vector<std::string> program_candidates(const std::string& program,
                                            const std::optional<std::string>& path_value) {
    if (program.empty()) return {};
    if (program.find('/') != std::string::npos) return {program};
    // Example: PATH "/x::/y" with program "p" gives "/x/p", "p", "/y/p"; a trailing colon adds a
    // bare "p" at the end.
    std::string_view dirs = path_value ? std::string_view(*path_value) : std::string_view("/bin:/usr/bin");
    std::vector<std::string> out;
    for (;;) {
        const std::size_t colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        out.push_back(dir.empty() ? program : std::string(dir) + "/" + program);
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return out;
}

std::string prover_start_where(const ProverCommand& cmd) {
    std::string out;
    if (cmd.program.find('/') != std::string::npos) {
        out = " (a path: PATH not searched)";
    } else if (auto path = environment_value(merged_environment(cmd.env), "PATH")) {
        out = " (PATH searched: " + *path + ")";
    } else {
        out = " (no PATH: /bin:/usr/bin searched)";
    }
    if (cmd.working_dir) out += " in working directory " + cmd.working_dir->string();
    return out;
}

std::optional<std::string> environment_value(const std::vector<std::string>& env, std::string_view key) {
    std::optional<std::string> found;
    for (const std::string& e : env) {
        // The size check keeps e[key.size()] in range; scanning goes on after a match so a later
        // duplicate wins.
        if (e.size() > key.size() && e.compare(0, key.size(), key) == 0 && e[key.size()] == '=') {
            found = e.substr(key.size() + 1);
        }
    }
    return found;
}

std::optional<SpawnedProver> spawn_prover(const ProverCommand& cmd, std::error_code& error) {
    error.clear();
    // An embedded NUL would silently shorten the C string handed to exec, so the run is refused
    // with invalid_argument instead.
    for (const auto& a : cmd.args) {
        if (a.find('\0') != std::string::npos) {
            error = std::make_error_code(std::errc::invalid_argument);
            return std::nullopt;
        }
    }
    if (cmd.program.find('\0') != std::string::npos) {
        error = std::make_error_code(std::errc::invalid_argument);
        return std::nullopt;
    }
    Fds fds;  // [0] stdout read, [1] stdout write, [2] stderr read, [3] stderr write
    // If the second pipe2 fails, Fds still closes the first pair. The child receives its ends only
    // through dup2, whose copies lose the close-on-exec flag.
    if (::pipe2(&fds.fd[0], O_CLOEXEC) != 0 || ::pipe2(&fds.fd[2], O_CLOEXEC) != 0) {
        error.assign(errno, std::generic_category());
        return std::nullopt;
    }

    std::vector<std::string> env = merged_environment(cmd.env);
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    // envp and argv point into env and argv_text, which must stay alive and unchanged until
    // posix_spawn returns.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text;
    argv_text.reserve(cmd.args.size() + 1);
    argv_text.push_back(cmd.program);
    argv_text.insert(argv_text.end(), cmd.args.begin(), cmd.args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    int rc = 0;
    // Keeps only the first failure. A failed setup step skips the spawn, yet actions and attr are
    // still destroyed below.
    auto step = [&rc](int r) {
        if (rc == 0) rc = r;
    };
    step(posix_spawn_file_actions_adddup2(&actions, fds.fd[1], STDOUT_FILENO));
    step(posix_spawn_file_actions_adddup2(&actions, fds.fd[3], STDERR_FILENO));
    // Nothing of the daemon (journal handle, sockets, other pipes) leaks into the prover.
    step(posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1));
    // The chdir happens in the child before exec, so a missing directory comes back as
    // posix_spawn's error.
    if (cmd.working_dir) step(posix_spawn_file_actions_addchdir_np(&actions, cmd.working_dir->c_str()));
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    step(posix_spawnattr_setsigmask(&attr, &empty));
    step(posix_spawnattr_setsigdefault(&attr, &defaults));
    // Group 0 with POSIX_SPAWN_SETPGROUP makes the child leader of a new group whose id is its
    // pid, so the whole group can be signalled later.
    step(posix_spawnattr_setpgroup(&attr, 0));
    step(posix_spawnattr_setflags(&attr,
                                  POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    pid_t pid = -1;
    if (rc == 0) {
        // The program is looked up in the prover's own PATH (posix_spawnp would use the daemon's), trying
        // each directory as exec does: a missing or unusable entry moves on, any other failure stops, and
        // a permission failure is reported when nothing was found. A relative candidate resolves in the
        // prover's working directory, since the child changes into it before it execs.
        rc = ENOENT;
        bool denied = false;
        for (const std::string& path : program_candidates(cmd.program, environment_value(env, "PATH"))) {
            rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
            // Example: PATH "/a:/b", with /a/p not executable (EACCES) and /b/p missing (ENOENT).
            // Both are tried, rc ends as ENOENT with denied set, and the line below turns it into
            // EACCES. Any other error stops the search at once.
            if (rc == 0 || !(rc == EACCES || not_here(rc))) break;
            denied = denied || rc == EACCES;
        }
        // With no candidates at all (an empty program) rc stays ENOENT.
        if (denied && not_here(rc)) rc = EACCES;
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        error.assign(rc, std::generic_category());
        return std::nullopt;
    }
    register_prover_group(pid);

    SpawnedProver child;
    child.pid = pid;
    // std::exchange takes the read ends out of the guard so its destructor leaves them open for
    // the caller.
    child.stdout_fd = std::exchange(fds.fd[0], -1);
    child.stderr_fd = std::exchange(fds.fd[2], -1);
    return child;  // the write ends close with `fds`: only the child holds them now
}

}  // namespace harlune
