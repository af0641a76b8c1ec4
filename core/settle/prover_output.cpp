#include "core/settle/prover_output.hpp"

#include "core/util/unicode_space.hpp"
#include "core/util/utf8_lossy.hpp"

namespace harlune {

std::optional<ProverResult> parse_prover_output(std::string_view stdout_text) {
    std::string_view rest = stdout_text;
    // A final "\n" ends the last line; it does not start an empty one.
    if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
    for (;;) {
        std::size_t nl = rest.rfind('\n');
        std::string_view line = nl == std::string_view::npos ? rest : rest.substr(nl + 1);
        std::string_view trimmed = trim_unicode_space(line);
        if (!trimmed.empty() && trimmed.front() == '{') {
            auto result = prover_result_from_json(trimmed);
            if (!result) return std::nullopt;
            return std::move(result).value();
        }
        if (nl == std::string_view::npos) return std::nullopt;
        rest = rest.substr(0, nl);
    }
}

std::string tail_text(std::string_view text, std::size_t max_bytes) {
    std::string_view t = trim_unicode_space(text);
    if (t.size() <= max_bytes) return std::string(t);
    std::size_t cut = utf8_ceil_boundary(t, t.size() - max_bytes);
    std::string out = "...";
    out.append(t.substr(cut));
    return out;
}

}  // namespace harlune
