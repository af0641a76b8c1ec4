#pragma once
// Positions in a TOML document and the error report that points into it.
//
// The report has the shape users of the daemon see on a failed start:
//
//   TOML parse error at line 3, column 15
//     |
//   3 | max_pending = "2000"
//     |               ^^^^^^
//   invalid type: string "2000", expected u64
//
// Lines count from 1; columns count characters (UTF-8 aware) from 1. The carets cover the offending text,
// cut at the end of its first line, and are at least one. Every report ends with "\n".

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace harlune {

// A byte range [begin, end) of the document.
struct SourceSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// Line index over a document's text; the text must outlive it.
class TomlText {
  public:
    explicit TomlText(std::string_view text);

    std::string_view text() const { return text_; }
    // Byte offset of 1-based `line` and 1-based character `column` as the TOML parser counts them (after a
    // byte order mark), clamped to the end of that line and of the text.
    std::size_t offset(std::uint32_t line, std::uint32_t column) const;
    // 0-based line holding byte `offset`.
    std::size_t line_index(std::size_t offset) const;
    // Byte offset of the first character of the line holding `offset`.
    std::size_t line_start(std::size_t offset) const { return line_starts_[line_index(offset)]; }
    // Byte offset of the "\n" ending the line of `offset`, or the text's size on the last line.
    std::size_t line_end(std::size_t offset) const;

  private:
    std::string_view text_;
    std::vector<std::size_t> line_starts_;
};

// The full report for `message` about the text at `span`.
std::string toml_report(const TomlText& doc, SourceSpan span, std::string_view message);

// The report when no position is known: the message, then "in `{}`" naming the dotted key path
// (left out when the path is empty).
std::string toml_report_unplaced(std::string_view message, const std::vector<std::string>& key_path);

}  // namespace harlune
