/*
 * Builds each prover argument by textual placeholder substitution, one full pass per placeholder,
 * keeping the configured order and count.
 */
#include "core/settle/prover_args.hpp"

namespace harlune {

namespace {

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        std::size_t hit = text.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos)).append(to);
        // Resuming after the match means inserted text is never rescanned within this pass.
        pos = hit + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

}  // namespace

std::vector<std::string> prover_args(const std::vector<std::string>& configured, std::string_view journal,
                                     std::uint64_t through) {
    const std::string through_text = std::to_string(through);
    std::vector<std::string> out;
    out.reserve(configured.size());
    for (const auto& arg : configured) {
        // The journal goes in first, so a "{through}" inside the journal text is replaced too:
        // journal "a{through}" with through 7 gives "a7".
        out.push_back(replace_all(replace_all(arg, "{journal}", journal), "{through}", through_text));
    }
    return out;
}

}  // namespace harlune
