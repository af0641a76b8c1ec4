#pragma once
// The prover's command line for one settlement run.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace harlune {

// The argument list of one prover run: in each configured argument every "{journal}" becomes
// `journal`, then every "{through}" in the result becomes `through` in decimal. Arguments are passed to
// the program as they are (no shell), so their text cannot change what is run. Pure.
std::vector<std::string> prover_args(const std::vector<std::string>& configured, std::string_view journal,
                                     std::uint64_t through);

}  // namespace harlune
