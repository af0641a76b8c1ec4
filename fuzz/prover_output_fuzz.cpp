// Whatever the prover prints must never crash the daemon, and what it keeps is valid UTF-8 of bounded
// size: the first byte picks the exit code, the rest is split into standard output and standard error.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/settle/next_daily.hpp"
#include "core/settle/prover_outcome.hpp"
#include "core/util/unicode_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view all(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::size_t cut = all.find('\0');
    std::string_view out = cut == std::string_view::npos ? all : all.substr(0, cut);
    std::string_view err = cut == std::string_view::npos ? std::string_view() : all.substr(cut + 1);
    harlune::ProverExit exit{data[0] % 4 == 3 ? std::nullopt : std::optional<int>(data[0] % 4), 9};
    harlune::ProverOutcome o = harlune::prover_outcome_from_exit(exit, out, err);
    if (!o.ok && !o.error) std::abort();
    if (o.error && !harlune::text::is_valid_utf8(*o.error)) std::abort();
    if (o.error && o.error->size() > 600 && !o.result) std::abort();  // prefix + "..." + 400 bytes
    (void)harlune::next_daily(static_cast<std::uint64_t>(size) * 7919, out);
    return 0;
}
