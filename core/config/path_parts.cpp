/*
 * Splits a path text into a rooted flag and a list of names, then rejoins a prefix of those names,
 * so parent and file-name edits work on components rather than on raw characters. Nothing here
 * touches the filesystem, and ".." stays an ordinary name rather than being resolved.
 */
#include "core/config/path_parts.hpp"

#include <vector>

namespace harlune {

namespace {

struct Components {
    bool rooted = false;
    std::vector<std::string_view> names;  // may start with "."; may hold ".."
};

// "./a//b/./c/" gives unrooted names ".", "a", "b", "c". "/./a" gives rooted "a", because a "."
// after the root is dropped.
Components split(std::string_view path) {
    Components c;
    c.rooted = !path.empty() && path.front() == '/';
    std::size_t pos = 0;
    bool first = true;
    // The condition uses `<=` so that the piece after the last "/" is visited. `pos` then moves
    // past the end and stops the loop.
    while (pos <= path.size()) {
        std::size_t slash = path.find('/', pos);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string_view name = path.substr(pos, slash - pos);
        // A leading "." names the working directory and stays; later ones add nothing.
        if (!name.empty() && (name != "." || (first && !c.rooted))) c.names.push_back(name);
        first = false;
        pos = slash + 1;
    }
    return c;
}

// Joins the first `n` names. With `n` 0 this gives "/" for a rooted path and "" otherwise.
std::string join(const Components& c, std::size_t n) {
    std::string out = c.rooted ? "/" : "";
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) out += '/';
        out += c.names[i];
    }
    return out;
}

}  // namespace

std::optional<std::string> parent_text(std::string_view path) {
    const Components c = split(path);
    // Only "" and texts made of slashes and dots, such as "/" or "//", have no names at all.
    if (c.names.empty()) return std::nullopt;
    return join(c, c.names.size() - 1);
}

std::string with_file_name(std::string_view path, std::string_view name) {
    const Components c = split(path);
    // A last component of ".." or a lone "." is no file name.
    const bool has_file_name = !c.names.empty() && c.names.back() != ".." && c.names.back() != ".";
    // When there is no file name, the text is kept exactly as written, so "a/.." gives "a/../name"
    // and "/" gives "/name".
    const std::string base = has_file_name ? join(c, c.names.size() - 1) : std::string(path);
    return join_path(base, name);
}

std::string join_path(std::string_view dir, std::string_view name) {
    std::string out(dir);
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return out;
}

}  // namespace harlune
