#pragma once
// The built daemon as a child process with a clean environment: every HARLUNE_* variable of the test's own
// environment is removed before the test's own settings are added, so a developer's shell (or a variable
// the daemon learns later) cannot change what an end-to-end test sees. Every end-to-end test starts the
// daemon through this.

#include <cstring>
#include <string>
#include <utility>

#include "test_util/process.hpp"

namespace harlune::test {

class Sidecar : public Process {
  public:
    explicit Sidecar(Process::Options opt)
        : Process(HARLUNE_SIDECAR_BIN, without_harlune_env(std::move(opt))) {}

  private:
    static Process::Options without_harlune_env(Process::Options opt) {
        for (char** e = environ; *e; ++e) {
            if (std::strncmp(*e, "HARLUNE_", 8) != 0) continue;
            const char* eq = std::strchr(*e, '=');
            opt.unset_env.emplace_back(*e, eq ? static_cast<std::size_t>(eq - *e) : std::strlen(*e));
        }
        return opt;
    }
};

}  // namespace harlune::test
