#pragma once
// One daemon per data directory: an exclusive lock on a file in it, held until the process ends.
//
// Two daemons on one data_dir would both answer every line and write interleaved seqs into one journal
// that then never opens again. The lock is an flock on the lock file's open description: the kernel
// drops it when the process ends however it ends (kill -9 included), so a stale lock file never blocks
// a restart; the descriptor is close-on-exec, so a prover child does not keep it.

#include <filesystem>

#include "core/util/error.hpp"

namespace harlune {

// Holds the lock while it lives. Move-only.
class DirLock {
  public:
    DirLock() = default;
    explicit DirLock(int fd) : fd_(fd) {}
    DirLock(DirLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    DirLock& operator=(DirLock&& other) noexcept;
    DirLock(const DirLock&) = delete;
    DirLock& operator=(const DirLock&) = delete;
    ~DirLock();

  private:
    int fd_ = -1;
};

// Creates `dir` (with its missing ancestors) when missing, creates `lock_file` in it when missing
// (owner-only access, 0600) and takes the exclusive lock without waiting. Errors name the directory:
// "data_dir {dir} is in use by another daemon (lock held on {lock_file})" when another process holds
// the lock, "data_dir {dir}: {system error}" ("... (os error 30)" for a read-only file system) when the
// directory or the lock file cannot be made or opened (a lock path that is not a regular file included).
Result<DirLock> lock_data_dir(const std::filesystem::path& dir, const std::filesystem::path& lock_file);

}  // namespace harlune
