#include "core/settle/prover_output.hpp"

#include "core/util/unicode_text.hpp"

namespace harlune {

namespace {

// The first index at or after `at` that starts a character of the valid UTF-8 `text`, or its end.
std::size_t next_char_boundary(std::string_view text, std::size_t at) {
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    return at;
}

}  // namespace

std::optional<ProverResult> parse_prover_output(std::string_view stdout_text) {
    std::string_view rest = stdout_text;
    // A final "\n" ends the last line; it does not start an empty one.
    if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
    for (;;) {
        std::size_t nl = rest.rfind('\n');
        std::string_view line = nl == std::string_view::npos ? rest : rest.substr(nl + 1);
        std::string_view trimmed = text::trim_unicode(line);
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
    std::string_view t = text::trim_unicode(text);
    if (t.size() <= max_bytes) return std::string(t);
    std::size_t cut = next_char_boundary(t, t.size() - max_bytes);
    std::string out = "...";
    out.append(t.substr(cut));
    return out;
}

}  // namespace harlune
