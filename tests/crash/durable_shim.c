// A preload library for crash tests: it counts the calls of the daemon process that make data durable or
// move it (write, pwrite, writev, fsync, fdatasync, rename, renameat, ftruncate, truncate) on files under
// one directory, and at one chosen call kills the process or fails the call once; or it fails every call
// on some files from one of them on (a full disk under one file), and may kill the process at one of
// those failures. Written in C so that the interposed definitions need not repeat the C++ exception
// specifications of the libc headers.
//
// Environment (read once, at the first counted call):
//   HARLUNE_SHIM_DIR    absolute, canonical directory; only calls on paths under it (or on it) count
//   HARLUNE_SHIM_SKIP   comma-separated texts; a file whose name contains one of them does not count
//   HARLUNE_SHIM_AT     the 1-based index of the call to act on; 0 or unset: none
//   HARLUNE_SHIM_ACT    kill_before | kill_after | kill_mid (a write: its first half, then killed) |
//                       enospc | eio (the call fails with that errno and does nothing)
//   HARLUNE_SHIM_AT2    a second call to act on (a failure's clean-up, say), with
//   HARLUNE_SHIM_ACT2   its action, as above
//   HARLUNE_SHIM_FAIL_FILES  comma-separated file names (without directory, matched whole); the counted
//                            calls on these files are numbered apart as well, and
//   HARLUNE_SHIM_FAIL_FROM   from the one with this 1-based number on, each
//   HARLUNE_SHIM_FAIL_ACT    fails with enospc | eio and does nothing, except that
//   HARLUNE_SHIM_FAIL_KILL   the failure with this 1-based number (0 or unset: none) kills the process
//                            instead
//   HARLUNE_SHIM_LOG    file that gets one line per counted call: "index name path"
//   HARLUNE_SHIM_FIRED  file created when a chosen call, or the first failing one, is reached (before
//                       acting on it)
//
// Counting is one atomic increment per call, so the daemon's threads may call concurrently. Nothing here
// allocates after start-up except what dlsym does on its first use.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

enum Act { kNone, kKillBefore, kKillAfter, kKillMid, kEnospc, kEio };

struct ShimConfig {
    char dir[PATH_MAX];
    size_t dir_len;
    char skip[512];
    long at;
    enum Act act;
    long at2;
    enum Act act2;
    char fail_files[512];
    long fail_from;
    enum Act fail_act;
    long fail_kill;
    char log[PATH_MAX];
    char fired[PATH_MAX];
};

static struct ShimConfig g_config;
static atomic_int g_config_state;  // 0 not read, 1 reading, 2 ready
static atomic_long g_calls;
static atomic_long g_file_calls;  // counted calls on the files of HARLUNE_SHIM_FAIL_FILES
static atomic_long g_failed;      // of which failed (or killed) so far

#define REAL(name, type)                       \
    static type real_##name(void) {            \
        static _Atomic(type) fn;               \
        type f = atomic_load(&fn);             \
        if (f == NULL) {                       \
            f = (type)dlsym(RTLD_NEXT, #name); \
            atomic_store(&fn, f);              \
        }                                      \
        return f;                              \
    }

typedef ssize_t (*write_fn)(int, const void*, size_t);
typedef ssize_t (*pwrite_fn)(int, const void*, size_t, off_t);
typedef ssize_t (*writev_fn)(int, const struct iovec*, int);
typedef int (*fd_fn)(int);
typedef int (*rename_fn)(const char*, const char*);
typedef int (*renameat_fn)(int, const char*, int, const char*);
typedef int (*renameat2_fn)(int, const char*, int, const char*, unsigned);
typedef int (*ftruncate_fn)(int, off_t);
typedef int (*truncate_fn)(const char*, off_t);

REAL(write, write_fn)
REAL(pwrite, pwrite_fn)
REAL(pwrite64, pwrite_fn)
REAL(writev, writev_fn)
REAL(fsync, fd_fn)
REAL(fdatasync, fd_fn)
REAL(rename, rename_fn)
REAL(renameat, renameat_fn)
REAL(renameat2, renameat2_fn)
REAL(ftruncate, ftruncate_fn)
REAL(ftruncate64, ftruncate_fn)
REAL(truncate, truncate_fn)
REAL(truncate64, truncate_fn)

static void copy_env(char* out, size_t size, const char* name) {
    const char* v = getenv(name);
    out[0] = '\0';
    if (v != NULL && strlen(v) < size) strcpy(out, v);
}

static long env_long(const char* name) {
    const char* v = getenv(name);
    return v ? strtol(v, NULL, 10) : 0;
}

static enum Act env_act(const char* name) {
    const char* act = getenv(name);
    if (act == NULL) return kNone;
    if (strcmp(act, "kill_before") == 0) return kKillBefore;
    if (strcmp(act, "kill_after") == 0) return kKillAfter;
    if (strcmp(act, "kill_mid") == 0) return kKillMid;
    if (strcmp(act, "enospc") == 0) return kEnospc;
    if (strcmp(act, "eio") == 0) return kEio;
    return kNone;
}

static const struct ShimConfig* config(void) {
    int state = atomic_load(&g_config_state);
    if (state == 2) return &g_config;
    int expected = 0;
    if (atomic_compare_exchange_strong(&g_config_state, &expected, 1)) {
        copy_env(g_config.dir, sizeof g_config.dir, "HARLUNE_SHIM_DIR");
        g_config.dir_len = strlen(g_config.dir);
        while (g_config.dir_len > 1 && g_config.dir[g_config.dir_len - 1] == '/') {
            g_config.dir[--g_config.dir_len] = '\0';
        }
        copy_env(g_config.skip, sizeof g_config.skip, "HARLUNE_SHIM_SKIP");
        g_config.at = env_long("HARLUNE_SHIM_AT");
        g_config.act = env_act("HARLUNE_SHIM_ACT");
        g_config.at2 = env_long("HARLUNE_SHIM_AT2");
        g_config.act2 = env_act("HARLUNE_SHIM_ACT2");
        copy_env(g_config.fail_files, sizeof g_config.fail_files, "HARLUNE_SHIM_FAIL_FILES");
        g_config.fail_from = env_long("HARLUNE_SHIM_FAIL_FROM");
        g_config.fail_act = env_act("HARLUNE_SHIM_FAIL_ACT");
        g_config.fail_kill = env_long("HARLUNE_SHIM_FAIL_KILL");
        copy_env(g_config.log, sizeof g_config.log, "HARLUNE_SHIM_LOG");
        copy_env(g_config.fired, sizeof g_config.fired, "HARLUNE_SHIM_FIRED");
        atomic_store(&g_config_state, 2);
        return &g_config;
    }
    while (atomic_load(&g_config_state) != 2) {
    }
    return &g_config;
}

// Whether `path` (absolute) names the directory or something under it, and no skipped name.
static int counts_path(const char* path) {
    const struct ShimConfig* c = config();
    if (c->dir_len == 0) return 0;
    if (strncmp(path, c->dir, c->dir_len) != 0) return 0;
    if (path[c->dir_len] != '\0' && path[c->dir_len] != '/') return 0;
    const char* base = strrchr(path, '/');
    base = base ? base + 1 : path;
    char skip[sizeof c->skip];
    strcpy(skip, c->skip);
    char* save = NULL;
    for (char* tok = strtok_r(skip, ",", &save); tok != NULL; tok = strtok_r(NULL, ",", &save)) {
        if (*tok != '\0' && strstr(base, tok) != NULL) return 0;
    }
    return 1;
}

// The path an open descriptor names; 0 when it cannot be told.
static int fd_path(int fd, char* out, size_t size) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, out, size - 1);
    if (n <= 0) return 0;
    out[n] = '\0';
    return 1;
}

// An absolute form of `path`, taken relative to `dirfd` (or the working directory): the parent
// directory is resolved, the last component kept as written (the file may not exist yet).
static int abs_path(int dirfd, const char* path, char* out, size_t size) {
    char base_dir[PATH_MAX];
    if (path[0] == '/') {
        base_dir[0] = '\0';
    } else if (dirfd == AT_FDCWD) {
        if (getcwd(base_dir, sizeof base_dir) == NULL) return 0;
    } else if (!fd_path(dirfd, base_dir, sizeof base_dir)) {
        return 0;
    }
    char joined[2 * PATH_MAX + 2];
    if (path[0] == '/') {
        snprintf(joined, sizeof joined, "%s", path);
    } else {
        snprintf(joined, sizeof joined, "%s/%s", base_dir, path);
    }
    char* slash = strrchr(joined, '/');
    const char* leaf = slash + 1;
    char parent[PATH_MAX];
    *slash = '\0';
    if (realpath(joined[0] ? joined : "/", parent) == NULL) return 0;
    int n = snprintf(out, size, "%s/%s", strcmp(parent, "/") == 0 ? "" : parent, leaf);
    return n > 0 && (size_t)n < size;
}

static int counts_fd(int fd, int regular_only, char* path, size_t size) {
    if (regular_only) {
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    }
    return fd_path(fd, path, size) && counts_path(path);
}

static void log_call(long index, const char* name, const char* path) {
    const struct ShimConfig* c = config();
    if (c->log[0] == '\0') return;
    char line[PATH_MAX + 64];
    int n = snprintf(line, sizeof line, "%ld %s %s\n", index, name, path);
    if (n <= 0) return;
    int fd = open(c->log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    real_write()(fd, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
    close(fd);
}

// Whether the file `path` names is one of HARLUNE_SHIM_FAIL_FILES.
static int failing_file(const char* path) {
    const struct ShimConfig* c = config();
    if (c->fail_files[0] == '\0' || (c->fail_act != kEnospc && c->fail_act != kEio)) return 0;
    const char* base = strrchr(path, '/');
    base = base ? base + 1 : path;
    const size_t len = strlen(base);
    for (const char* p = c->fail_files; *p != '\0';) {
        const char* end = strchr(p, ',');
        const size_t n = end ? (size_t)(end - p) : strlen(p);
        if (n == len && strncmp(p, base, n) == 0) return 1;
        if (end == NULL) break;
        p = end + 1;
    }
    return 0;
}

// Counts one call; returns the action to take on it.
static enum Act count_call(const char* name, const char* path) {
    long index = atomic_fetch_add(&g_calls, 1) + 1;
    log_call(index, name, path);
    const struct ShimConfig* c = config();
    enum Act act = c->at == index ? c->act : c->at2 == index ? c->act2 : kNone;
    if (act == kNone && failing_file(path)) {
        const long nth = atomic_fetch_add(&g_file_calls, 1) + 1;
        if (c->fail_from > 0 && nth >= c->fail_from) {
            const long failed = atomic_fetch_add(&g_failed, 1) + 1;
            act = failed == c->fail_kill ? kKillBefore : c->fail_act;
        }
    }
    if (act == kNone) return kNone;
    if (c->fired[0] != '\0') {
        int fd = open(c->fired, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) close(fd);
    }
    return act;
}

static void die(void) {
    raise(SIGKILL);
    _exit(137);
}

// Before the call: kill, or fail it (returns 1 with errno set).
static int act_before(enum Act act) {
    if (act == kKillBefore) die();
    if (act == kEnospc || act == kEio) {
        errno = act == kEnospc ? ENOSPC : EIO;
        return 1;
    }
    return 0;
}

static void act_after(enum Act act) {
    if (act == kKillAfter || act == kKillMid) die();
}

ssize_t write(int fd, const void* buf, size_t count) {
    char path[PATH_MAX];
    if (!counts_fd(fd, 1, path, sizeof path)) return real_write()(fd, buf, count);
    enum Act act = count_call("write", path);
    if (act_before(act)) return -1;
    ssize_t r = real_write()(fd, buf, act == kKillMid ? count / 2 : count);
    act_after(act);
    return r;
}

static ssize_t pwrite_with(pwrite_fn real, const char* name, int fd, const void* buf, size_t count,
                           off_t offset) {
    char path[PATH_MAX];
    if (!counts_fd(fd, 1, path, sizeof path)) return real(fd, buf, count, offset);
    enum Act act = count_call(name, path);
    if (act_before(act)) return -1;
    ssize_t r = real(fd, buf, act == kKillMid ? count / 2 : count, offset);
    act_after(act);
    return r;
}

ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
    return pwrite_with(real_pwrite(), "pwrite", fd, buf, count, offset);
}

ssize_t pwrite64(int fd, const void* buf, size_t count, off_t offset) {
    return pwrite_with(real_pwrite64(), "pwrite", fd, buf, count, offset);
}

ssize_t writev(int fd, const struct iovec* iov, int iovcnt) {
    char path[PATH_MAX];
    if (!counts_fd(fd, 1, path, sizeof path)) return real_writev()(fd, iov, iovcnt);
    enum Act act = count_call("writev", path);
    if (act_before(act)) return -1;
    if (act != kKillMid) {
        ssize_t r = real_writev()(fd, iov, iovcnt);
        act_after(act);
        return r;
    }
    size_t total = 0;
    for (int i = 0; i < iovcnt; ++i) total += iov[i].iov_len;
    size_t left = total / 2;
    for (int i = 0; i < iovcnt && left > 0; ++i) {
        size_t n = iov[i].iov_len < left ? iov[i].iov_len : left;
        real_write()(fd, iov[i].iov_base, n);
        left -= n;
    }
    die();
    return -1;
}

static int sync_with(fd_fn real, const char* name, int fd) {
    char path[PATH_MAX];
    if (!counts_fd(fd, 0, path, sizeof path)) return real(fd);
    enum Act act = count_call(name, path);
    if (act_before(act)) return -1;
    int r = real(fd);
    act_after(act);
    return r;
}

int fsync(int fd) {
    return sync_with(real_fsync(), "fsync", fd);
}
int fdatasync(int fd) {
    return sync_with(real_fdatasync(), "fdatasync", fd);
}

static int ftruncate_with(ftruncate_fn real, int fd, off_t length) {
    char path[PATH_MAX];
    if (!counts_fd(fd, 1, path, sizeof path)) return real(fd, length);
    enum Act act = count_call("ftruncate", path);
    if (act_before(act)) return -1;
    int r = real(fd, length);
    act_after(act);
    return r;
}

int ftruncate(int fd, off_t length) {
    return ftruncate_with(real_ftruncate(), fd, length);
}
int ftruncate64(int fd, off_t length) {
    return ftruncate_with(real_ftruncate64(), fd, length);
}

static int truncate_with(truncate_fn real, const char* file, off_t length) {
    char path[PATH_MAX];
    if (!abs_path(AT_FDCWD, file, path, sizeof path) || !counts_path(path)) return real(file, length);
    enum Act act = count_call("truncate", path);
    if (act_before(act)) return -1;
    int r = real(file, length);
    act_after(act);
    return r;
}

int truncate(const char* file, off_t length) {
    return truncate_with(real_truncate(), file, length);
}
int truncate64(const char* file, off_t length) {
    return truncate_with(real_truncate64(), file, length);
}

// A rename counts when either end is under the directory; the logged path is the target.
static enum Act count_rename(int olddirfd, const char* oldpath, int newdirfd, const char* newpath) {
    char from[PATH_MAX];
    char to[PATH_MAX];
    int from_counts = abs_path(olddirfd, oldpath, from, sizeof from) && counts_path(from);
    int to_counts = abs_path(newdirfd, newpath, to, sizeof to) && counts_path(to);
    if (!from_counts && !to_counts) return kNone;
    return count_call("rename", to_counts ? to : from);
}

int rename(const char* oldpath, const char* newpath) {
    enum Act act = count_rename(AT_FDCWD, oldpath, AT_FDCWD, newpath);
    if (act_before(act)) return -1;
    int r = real_rename()(oldpath, newpath);
    act_after(act);
    return r;
}

int renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath) {
    enum Act act = count_rename(olddirfd, oldpath, newdirfd, newpath);
    if (act_before(act)) return -1;
    int r = real_renameat()(olddirfd, oldpath, newdirfd, newpath);
    act_after(act);
    return r;
}

int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned flags) {
    enum Act act = count_rename(olddirfd, oldpath, newdirfd, newpath);
    if (act_before(act)) return -1;
    int r = real_renameat2()(olddirfd, oldpath, newdirfd, newpath, flags);
    act_after(act);
    return r;
}
