/*
 * Converts parser positions into byte offsets and formats the caret report around them. `TomlText`
 * records each line's starting offset once, so `line_index` is a binary search and `line_start`
 * and `line_end` derive from it. `offset` turns the parser's line and column into bytes, and
 * `toml_report` turns a byte span back into a line, a column and a caret width, all counted in
 * characters. `toml_report_unplaced` covers messages that have no position.
 */
#include "core/config/toml_report.hpp"

#include <algorithm>

#include "core/util/unicode_text.hpp"

namespace harlune {

TomlText::TomlText(std::string_view text) : text_(text) {
    // Offset 0 is always the first entry, so `line_index` never underflows and even an empty text
    // has one line.
    line_starts_.push_back(0);
    for (std::size_t i = 0; i < text_.size(); ++i) {
        if (text_[i] == '\n') line_starts_.push_back(i + 1);
    }
}

std::size_t TomlText::offset(std::uint32_t line, std::uint32_t column) const {
    if (line == 0) return 0;
    if (line > line_starts_.size()) return text_.size();
    std::size_t pos = line_starts_[line - 1];
    // The parser counts columns after a byte order mark.
    if (line == 1 && text_.starts_with("\xEF\xBB\xBF")) pos = 3;
    const std::size_t end = line_end(pos);
    // Each step moves past one lead byte and then its continuation bytes (10xxxxxx). On the line
    // "é=1", column 3 is byte 2. Stopping at the line end clamps columns that are too large.
    for (std::uint32_t c = 1; c < column && pos < end; ++c) {
        ++pos;
        while (pos < end && (static_cast<unsigned char>(text_[pos]) & 0xC0) == 0x80) ++pos;
    }
    return pos;
}

std::size_t TomlText::line_index(std::size_t offset) const {
    auto it = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
    // `upper_bound` finds the first line start after `offset`, so the entry before it holds
    // `offset`. A "\n" belongs to the line it ends.
    return static_cast<std::size_t>(it - line_starts_.begin()) - 1;
}

std::size_t TomlText::line_end(std::size_t offset) const {
    if (offset >= text_.size()) return text_.size();
    const std::size_t nl = text_.find('\n', offset);
    return nl == std::string_view::npos ? text_.size() : nl;
}

std::string toml_report(const TomlText& doc, SourceSpan span, std::string_view message) {
    const std::string_view text = doc.text();
    // The span start is clamped so a position past the text still reports on its last line.
    const std::size_t begin = std::min(span.begin, text.size());
    const std::size_t line = doc.line_index(begin);
    const std::size_t line_start = doc.line_start(begin);
    const std::size_t line_end = doc.line_end(begin);
    std::string_view content = text.substr(line_start, line_end - line_start);
    // A CRLF document keeps its "\r" out of the report so the terminal shows the line as written.
    if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
    const std::size_t content_end = line_start + content.size();

    // The column counts characters, not bytes, and is 0-based here; the report adds 1.
    const std::size_t column = text::char_count(text.substr(line_start, begin - line_start));
    // The carets never start before `begin` and stop at the end of the first line, so a multi-line
    // span is cut there.
    const std::size_t caret_end = std::min(std::max(span.end, begin), content_end);
    // An empty span, or one at the line's end, still gets a single caret.
    const std::size_t carets = std::max<std::size_t>(
        1, caret_end > begin ? text::char_count(text.substr(begin, caret_end - begin)) : 0);

    const std::string line_no = std::to_string(line + 1);
    const std::string gutter(line_no.size() + 1, ' ');
    std::string out = "TOML parse error at line " + line_no + ", column " + std::to_string(column + 1) + "\n";
    out += gutter + "|\n";
    out += line_no + " | ";
    out += content;
    out += "\n";
    // The extra space matches the one after "|" in the content line, so the first caret sits under
    // character `column`.
    out += gutter + "|" + std::string(column + 1, ' ') + std::string(carets, '^') + "\n";
    out += message;
    out += "\n";
    return out;
}

std::string toml_report_unplaced(std::string_view message, const std::vector<std::string>& key_path) {
    std::string out(message);
    out += "\n";
    if (!key_path.empty()) {
        out += "in `";
        for (std::size_t i = 0; i < key_path.size(); ++i) {
            if (i > 0) out += ".";
            out += key_path[i];
        }
        out += "`\n";
    }
    return out;
}

}  // namespace harlune
