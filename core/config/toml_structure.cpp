/*
 * Replays a TOML document's statements to find the first key or table defined twice, and reports
 * the statement's offset and a message without building any values. `Scanner` follows the grammar
 * far enough to mark where each key and value ends and to name each value's type.
 * `first_toml_conflict` passes each header or key/value line to `Definitions`, which keeps a tree
 * of `Node`s and attaches the current section's table only when the next header arrives. Inline
 * tables are checked on their own when they close. Text the scanner cannot follow ends the replay
 * with no conflict rather than an error.
 */
#include "core/config/toml_structure.hpp"

#include <map>
#include <memory>
#include <vector>

#include "core/util/unicode_text.hpp"

namespace harlune {

namespace {

// Beyond these the replay gives up rather than recurse or allocate without bound.
constexpr std::size_t kMaxKeysInPath = 1000;
// Depth counts nested arrays and inline tables, which is the only recursion in `value`.
constexpr int kMaxValueDepth = 128;

// Keys compare by `name`, so a and "a" are the same key, while messages quote `raw` as the user
// wrote it.
struct Key {
    std::string name;  // decoded text
    std::string raw;   // as written, quotes included
};
using Path = std::vector<Key>;

// Joins the first `n` raw keys with dots, so a quoted key such as "b c" keeps its quotes in
// messages.
std::string join_raw(const Path& path, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) out += ".";
        out += path[i].raw;
    }
    return out;
}

// One definition in the replayed document: a plain value (named by its TOML type), a table, or an array
// of tables. Implicit tables were created on the way to a deeper key; dotted ones by a dotted key.
struct Node {
    enum class Kind { Value, Table, TableArray };
    Kind kind = Kind::Table;
    // Only set for `Kind::Value`; `extend_wrong_type` reports it.
    const char* type = "";
    bool implicit = false;
    bool dotted = false;
    std::map<std::string, std::unique_ptr<Node>> items;
    // `items` holds a table's children by decoded name. `tables` holds each element of an array of
    // tables in header order, and the last one is the element that deeper keys extend.
    std::vector<std::unique_ptr<Node>> tables;

    static std::unique_ptr<Node> table(bool implicit, bool dotted) {
        auto n = std::make_unique<Node>();
        n->implicit = implicit;
        n->dotted = dotted;
        return n;
    }
    static std::unique_ptr<Node> value(const char* type) {
        auto n = std::make_unique<Node>();
        n->kind = Kind::Value;
        n->type = type;
        return n;
    }
    Node* find(const std::string& name) {
        auto it = items.find(name);
        return it == items.end() ? nullptr : it->second.get();
    }
};

// Result of one replay step: fine, a redefinition (with its message), or a text the replay cannot follow.
struct Step {
    enum class Kind { Ok, Conflict, GiveUp } kind = Kind::Ok;
    std::string message;

    static Step ok() { return {}; }
    static Step give_up() { return {Kind::GiveUp, {}}; }
    static Step conflict(std::string m) { return {Kind::Conflict, std::move(m)}; }
    bool fine() const { return kind == Kind::Ok; }
};

// Used for dotted-key clashes, which name only the key and not its table.
Step duplicate(const std::string& key) {
    return Step::conflict("duplicate key `" + key + "`");
}

// `n` is the number of keys naming the table, and 0 means the root.
Step duplicate_in(const std::string& key, const Path& table, std::size_t n) {
    if (n == 0) return Step::conflict("duplicate key `" + key + "` in document root");
    return Step::conflict("duplicate key `" + key + "` in table `" + join_raw(table, n) + "`");
}

// The dotted path is shown up to and including the key that named the value, `path[i]`.
Step extend_wrong_type(const Path& path, std::size_t i, const char* type) {
    return Step::conflict("dotted key `" + join_raw(path, i + 1) + "` attempted to extend non-table type (" +
                          type + ")");
}

// Walks `path[0..n)` down from `table`, creating implicit tables, as both headers and dotted keys do.
Step descend(Node*& table, const Path& path, std::size_t n, bool dotted) {
    // `table` is updated in place, so the caller continues from the deepest table reached. Tables
    // created on the way are implicit and carry `dotted`.
    for (std::size_t i = 0; i < n; ++i) {
        Node* next = table->find(path[i].name);
        if (next == nullptr) {
            auto created = Node::table(true, dotted);
            next = created.get();
            table->items.emplace(path[i].name, std::move(created));
        }
        switch (next->kind) {
            case Node::Kind::Value:
                return extend_wrong_type(path, i, next->type);
            case Node::Kind::TableArray:
                // An array of tables with no element yet cannot be entered, so the replay gives up
                // instead of guessing.
                if (next->tables.empty()) return Step::give_up();
                table = next->tables.back().get();
                break;
            case Node::Kind::Table:
                // After "[x.y]" and then "[x]", the line "y.z = 1" fails here because y has its
                // own header. Tables that were only implied can be passed.
                if (dotted && !next->implicit) return duplicate(path[i].name);
                table = next;
                break;
        }
    }
    return Step::ok();
}

// The document's tables as the statements so far defined them. The table of the current section is held
// apart from the tree until the next header or the end, as it is being filled.
class Definitions {
  public:
    // Dotted prefixes are resolved inside the section's detached table, `current_`, not in the
    // tree.
    Step keyval(const Path& prefix, const Key& key, const char* type) {
        Node* table = current_.get();
        if (Step s = descend(table, prefix, prefix.size(), true); !s.fine()) return s;
        // With a prefix, the table reached must have been made by dotted keys. After "[x.y.z]" and
        // "[x]", "y.w = 1" reaches y, which a header implied, and fails. With no prefix,
        // `current_` is never dotted, so this check passes.
        if (table->dotted == prefix.empty()) return duplicate(key.name);
        // The message names the section header `path_`, not the dotted prefix.
        if (table->find(key.name) != nullptr) return duplicate_in(key.name, path_, path_.size());
        table->items.emplace(key.name, Node::value(type));
        return Step::ok();
    }

    Step std_header(const Path& path) {
        // The previous section is attached to the tree before the new header is resolved against
        // it.
        if (Step s = finalize(); !s.fine()) return s;
        Node* parent = root_.get();
        // `dotted_key` always yields at least one key, so `size() - 1` cannot wrap.
        if (Step s = descend(parent, path, path.size() - 1, false); !s.fine()) return s;
        auto it = parent->items.find(path.back().name);
        if (it != parent->items.end()) {
            Node* old = it->second.get();
            // Only a table that an earlier header implied may be reopened by its own header. A
            // value, an array, a table with its own header, or one made by dotted keys is a
            // redefinition.
            if (old->kind != Node::Kind::Table || !old->implicit || old->dotted) {
                return duplicate_in(path.back().raw, path, path.size() - 1);
            }
            // The implicit table leaves the tree together with its children while the section
            // fills it, and `finalize` puts it back under the same name.
            current_ = std::move(it->second);
            parent->items.erase(it);
        }
        current_->implicit = false;
        current_->dotted = false;
        path_ = path;
        is_array_ = false;
        return Step::ok();
    }

    // Only the array node is created here. The element table is the fresh `current_` that
    // `finalize` just made, and the next `finalize` appends it.
    Step array_header(const Path& path) {
        if (Step s = finalize(); !s.fine()) return s;
        Node* parent = root_.get();
        if (Step s = descend(parent, path, path.size() - 1, false); !s.fine()) return s;
        Node* array = parent->find(path.back().name);
        if (array == nullptr) {
            auto created = std::make_unique<Node>();
            created->kind = Node::Kind::TableArray;
            array = created.get();
            parent->items.emplace(path.back().name, std::move(created));
        }
        if (array->kind != Node::Kind::TableArray)
            return duplicate_in(path.back().raw, path, path.size() - 1);
        path_ = path;
        is_array_ = true;
        return Step::ok();
    }

  private:
    // Before the first header `path_` is empty and the filled table becomes the root itself. This
    // is why headers are resolved against `root_` only after this call.
    Step finalize() {
        auto table = std::move(current_);
        current_ = Node::table(false, false);
        if (path_.empty()) {
            root_ = std::move(table);
            return Step::ok();
        }
        Node* parent = root_.get();
        if (Step s = descend(parent, path_, path_.size() - 1, false); !s.fine()) return s;
        const Key& last = path_.back();
        auto it = parent->items.find(last.name);
        if (is_array_) {
            if (it == parent->items.end() || it->second->kind != Node::Kind::TableArray) {
                return duplicate_in(last.raw, path_, path_.size() - 1);
            }
            it->second->tables.push_back(std::move(table));
        } else if (it == parent->items.end()) {
            parent->items.emplace(last.name, std::move(table));
        } else if (it->second->kind == Node::Kind::Table && it->second->implicit) {
            it->second = std::move(table);
        } else {
            return duplicate_in(last.raw, path_, path_.size() - 1);
        }
        return Step::ok();
    }

    std::unique_ptr<Node> root_ = Node::table(false, false);
    std::unique_ptr<Node> current_ = Node::table(false, false);
    // The Path of the current section's header. It is still empty before the first header.
    Path path_;  // header of the current section; empty before the first header
    // Whether that header was "[[...]]", which tells `finalize` to append to an array instead of
    // setting a table.
    bool is_array_ = false;
};

// The keys of one inline table, checked when it closes: a key given twice or a dotted key running into a
// value or into a table written out in full.
Step check_inline_pairs(const std::vector<std::pair<Path, const char*>>& pairs) {
    // Each inline table gets a fresh tree, so its keys never clash with keys outside the braces.
    auto root = Node::table(false, false);
    for (const auto& [full, type] : pairs) {
        const std::size_t n = full.size() - 1;
        const bool dotted = n > 0;
        Node* table = root.get();
        for (std::size_t i = 0; i < n; ++i) {
            Node* next = table->find(full[i].name);
            if (next == nullptr) {
                // Tables made by dotted keys inside the braces are marked implicit and dotted, so
                // later dotted keys may extend them.
                auto created = Node::table(dotted, dotted);
                next = created.get();
                table->items.emplace(full[i].name, std::move(created));
            } else if (next->kind == Node::Kind::Table) {
                // For example, "{a = {}, a.b = 1}" fails here, because a is a closed table rather
                // than an implied one.
                if (dotted && !next->implicit) return duplicate(full[i].name);
            } else {
                return extend_wrong_type(full, i, next->type);
            }
            table = next;
        }
        const Key& key = full.back();
        if (table->dotted == !dotted) return duplicate(key.name);
        if (table->find(key.name) != nullptr) return duplicate(key.name);
        // A nested inline table is recorded as a closed table, so a later dotted key into it
        // clashes.
        const bool is_table = std::string_view(type) == "inline table";
        table->items.emplace(key.name, is_table ? Node::table(false, false) : Node::value(type));
    }
    return Step::ok();
}

bool is_bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A cursor over the document that follows TOML's statement and value grammar far enough to know where each
// key and value starts and ends.
class Scanner {
  public:
    // A failing method returns false or nullptr and leaves the cursor where it stopped. Every
    // caller then abandons the statement instead of resyncing.
    explicit Scanner(std::string_view s, std::size_t pos = 0) : s_(s), p_(pos) {}

    std::size_t pos() const { return p_; }
    void skip(std::size_t n) { p_ += n; }
    bool at_end() const { return p_ >= s_.size(); }
    // Past the end, `peek` returns '\0', so lookahead needs no bounds checks. A NUL in the text
    // looks the same.
    char peek(std::size_t k = 0) const { return p_ + k < s_.size() ? s_[p_ + k] : '\0'; }

    void ws() {
        while (!at_end() && (s_[p_] == ' ' || s_[p_] == '\t')) ++p_;
    }
    void comment() {
        if (peek() == '#') {
            while (!at_end() && s_[p_] != '\n') ++p_;
        }
    }
    // Only "\n" and "\r\n" end a line; a lone "\r" does not.
    bool newline() {
        if (peek() == '\n') {
            ++p_;
            return true;
        }
        if (peek() == '\r' && peek(1) == '\n') {
            p_ += 2;
            return true;
        }
        return false;
    }
    void ws_comments_newlines() {
        // The loop repeats blanks and comments across line breaks until a line without a break,
        // which skips any number of blank or comment-only lines.
        do {
            ws();
            comment();
        } while (newline());
    }
    // The rest of a statement's line: blanks, a comment, then a line break or the end.
    bool line_end() {
        ws();
        comment();
        return at_end() || newline();
    }

    // Blanks are allowed around dots. "a . b = 1" gives keys a and b. Without a following dot, the
    // cursor is restored so trailing blanks stay for the caller.
    bool dotted_key(Path& path) {
        Key key;
        if (!simple_key(key)) return false;
        path.push_back(std::move(key));
        for (;;) {
            const std::size_t save = p_;
            ws();
            if (peek() != '.') {
                p_ = save;
                return true;
            }
            ++p_;
            ws();
            // A path longer than `kMaxKeysInPath` is treated as unreadable.
            if (!simple_key(key) || path.size() >= kMaxKeysInPath) return false;
            path.push_back(std::move(key));
        }
    }

    // The TOML type name of the value at the cursor ("string", "integer", "float", "boolean", "datetime",
    // "array", "inline table"), or nullptr when it cannot be followed or holds a conflict (then set).
    const char* value(int depth, std::optional<TomlConflict>& conflict) {
        if (depth > kMaxValueDepth) return nullptr;
        const char c = peek();
        if (c == '"') {
            // Two quotes not followed by a third are the empty string, which `basic_string` opens
            // and closes at once.
            if (peek(1) == '"' && peek(2) == '"') return multiline_string('"') ? "string" : nullptr;
            return basic_string(nullptr) ? "string" : nullptr;
        }
        if (c == '\'') {
            if (peek(1) == '\'' && peek(2) == '\'') return multiline_string('\'') ? "string" : nullptr;
            return literal_string(nullptr) ? "string" : nullptr;
        }
        if (c == '[') return array(depth, conflict);
        if (c == '{') return inline_table(depth, conflict);
        // Anything else is a bare token, including an empty one, which `scalar` rejects.
        return scalar();
    }

  private:
    // For quoted keys `name` receives the decoded text. `raw` always spans the key as written,
    // quotes included.
    bool simple_key(Key& key) {
        const std::size_t start = p_;
        key.name.clear();
        if (peek() == '"') {
            if (!basic_string(&key.name)) return false;
        } else if (peek() == '\'') {
            if (!literal_string(&key.name)) return false;
        } else {
            while (!at_end() && is_bare_key_char(s_[p_])) ++p_;
            if (p_ == start) return false;
            key.name.assign(s_.substr(start, p_ - start));
        }
        key.raw.assign(s_.substr(start, p_ - start));
        return true;
    }

    // Tab is the only control character strings may contain raw; bytes from 0x80 up pass
    // unchecked.
    static bool is_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

    bool hex_escape(std::size_t digits, std::string* out) {
        char32_t cp = 0;
        for (std::size_t i = 0; i < digits; ++i) {
            const char h = peek();
            if (!is_hex(h)) return false;
            // `h | 0x20` lowercases a hex letter so one formula covers 'a'–'f' and 'A'–'F'.
            cp = cp * 16 + static_cast<char32_t>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
            ++p_;
        }
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        if (out != nullptr) text::append_utf8(*out, cp);
        return true;
    }

    // A one-line basic string at the cursor; its decoded text goes to `out` when given.
    bool basic_string(std::string* out) {
        ++p_;
        for (;;) {
            if (at_end()) return false;
            const char c = s_[p_];
            if (c == '"') {
                ++p_;
                return true;
            }
            // A raw line break inside a one-line string fails here, so such a string cannot run on
            // into the next line.
            if (is_control(static_cast<unsigned char>(c))) return false;
            if (c != '\\') {
                if (out != nullptr) *out += c;
                ++p_;
                continue;
            }
            ++p_;
            const char e = peek();
            ++p_;
            if (e == 'u' || e == 'U') {
                if (!hex_escape(e == 'u' ? 4 : 8, out)) return false;
                continue;
            }
            static constexpr std::string_view kLetters = "btnfr\"\\";
            static constexpr std::string_view kMeaning = "\b\t\n\f\r\"\\";
            // An unknown escape letter, or a backslash at the end of the text, makes the whole
            // string unreadable.
            const std::size_t i = e == '\0' ? std::string_view::npos : kLetters.find(e);
            if (i == std::string_view::npos) return false;
            if (out != nullptr) *out += kMeaning[i];
        }
    }

    // A literal string has no escapes, so its name is the exact text between the quotes.
    bool literal_string(std::string* out) {
        ++p_;
        const std::size_t start = p_;
        for (;;) {
            if (at_end()) return false;
            const char c = s_[p_];
            if (c == '\'') break;
            if (is_control(static_cast<unsigned char>(c))) return false;
            ++p_;
        }
        if (out != nullptr) out->assign(s_.substr(start, p_ - start));
        ++p_;
        return true;
    }

    // A multi-line string of `quote` at the cursor. Its closing run of three quotes may follow up to two
    // quotes that belong to the content.
    bool multiline_string(char quote) {
        p_ += 3;
        for (;;) {
            if (at_end()) return false;
            const char c = s_[p_];
            if (c == quote && peek(1) == quote && peek(2) == quote) {
                std::size_t run = 3;
                while (peek(run) == quote) ++run;
                if (run > 5) return false;
                p_ += run;
                return true;
            }
            // In a basic multi-line string a backslash skips the next byte, so \" cannot close it.
            // Literal strings have no escapes.
            p_ += (c == '\\' && quote == '"') ? 2 : 1;
        }
    }

    // Line breaks and comments may appear between elements. A trailing comma before "]" is
    // accepted because the loop checks for "]" first.
    const char* array(int depth, std::optional<TomlConflict>& conflict) {
        ++p_;
        for (;;) {
            ws_comments_newlines();
            if (peek() == ']') break;
            // A conflict found in a nested inline table is passed up through `conflict` along with
            // the nullptr.
            if (value(depth + 1, conflict) == nullptr) return nullptr;
            ws_comments_newlines();
            if (peek() == ',') {
                ++p_;
                continue;
            }
            if (peek() != ']') return nullptr;
            break;
        }
        ++p_;
        return "array";
    }

    // Only blanks are skipped, so a line break or a trailing comma inside braces makes the table
    // unreadable.
    const char* inline_table(int depth, std::optional<TomlConflict>& conflict) {
        ++p_;
        // The offset just after "{" is where a conflict inside this table is reported.
        const std::size_t inside = p_;
        std::vector<std::pair<Path, const char*>> pairs;
        ws();
        if (peek() != '}') {
            for (;;) {
                ws();
                Path path;
                if (!dotted_key(path)) return nullptr;
                ws();
                if (peek() != '=') return nullptr;
                ++p_;
                ws();
                const char* type = value(depth + 1, conflict);
                if (type == nullptr) return nullptr;
                pairs.emplace_back(std::move(path), type);
                ws();
                if (peek() == ',') {
                    ++p_;
                    continue;
                }
                if (peek() != '}') return nullptr;
                break;
            }
        }
        ++p_;
        if (Step s = check_inline_pairs(pairs); !s.fine()) {
            // `check_inline_pairs` only yields Ok or Conflict, so a failure here always sets
            // `conflict`.
            if (s.kind == Step::Kind::Conflict) conflict = TomlConflict{inside, std::move(s.message)};
            return nullptr;
        }
        return "inline table";
    }

    // The type comes from the token's shape alone; the number syntax is not validated. "0x1F" and
    // "+12" are integers, while "1e3", "-inf" and "nan" are floats.
    const char* scalar() {
        const std::size_t start = p_;
        auto token_char = [](char c) { return is_bare_key_char(c) || c == '+' || c == '.' || c == ':'; };
        while (!at_end() && token_char(s_[p_])) ++p_;
        // A date and a time may be joined by one blank instead of "T".
        if (p_ - start == 10 && s_[start + 4] == '-' && s_[start + 7] == '-' && peek() == ' ' &&
            is_digit(peek(1))) {
            ++p_;
            while (!at_end() && token_char(s_[p_])) ++p_;
        }
        const std::string_view token = s_.substr(start, p_ - start);
        if (token.empty()) return nullptr;
        if (token == "true" || token == "false") return "boolean";
        // A ':' marks a time, and a 10-or-more-character token with '-' at index 4 marks a date.
        if (token.find(':') != std::string_view::npos ||
            (token.size() >= 10 && is_digit(token[0]) && token[4] == '-')) {
            return "datetime";
        }
        // Prefixed integers are checked before floats, so the 'E' in "0xE1" does not make them
        // floats.
        if (token.size() > 1 && token[0] == '0' && (token[1] == 'x' || token[1] == 'o' || token[1] == 'b')) {
            return "integer";
        }
        // Checking the "inf" and "nan" endings also catches signed forms such as "+inf" and
        // "-nan".
        if (token.find_first_of(".eE") != std::string_view::npos || token.ends_with("inf") ||
            token.ends_with("nan")) {
            return "float";
        }
        return "integer";
    }

    std::string_view s_;
    std::size_t p_;
};

}  // namespace

std::optional<TomlConflict> first_toml_conflict(std::string_view text) {
    // A byte order mark may open the document.
    Scanner sc(text, text.starts_with("\xEF\xBB\xBF") ? 3 : 0);
    Definitions defs;
    // Each pass handles one statement and reports a conflict at that statement's first byte.
    for (;;) {
        sc.ws_comments_newlines();
        if (sc.at_end()) return std::nullopt;
        const std::size_t start = sc.pos();
        Path path;
        Step step;
        if (sc.peek() == '[') {
            const bool is_array = sc.peek(1) == '[';
            sc.skip(is_array ? 2 : 1);
            sc.ws();
            // A malformed header gives up on the whole document instead of reporting an error.
            if (!sc.dotted_key(path)) return std::nullopt;
            sc.ws();
            if (sc.peek() != ']' || (is_array && sc.peek(1) != ']')) return std::nullopt;
            sc.skip(is_array ? 2 : 1);
            if (!sc.line_end()) return std::nullopt;
            step = is_array ? defs.array_header(path) : defs.std_header(path);
            // Header conflicts get the prefix "invalid table header" on a line of their own before
            // the message.
            if (step.kind == Step::Kind::Conflict)
                return TomlConflict{start, "invalid table header\n" + step.message};
        } else {
            if (!sc.dotted_key(path)) return std::nullopt;
            sc.ws();
            if (sc.peek() != '=') return std::nullopt;
            sc.skip(1);
            sc.ws();
            std::optional<TomlConflict> inner;
            const char* type = sc.value(0, inner);
            // A conflict inside an inline table wins, even if the rest of the line would not
            // parse.
            if (inner) return inner;
            if (type == nullptr || !sc.line_end()) return std::nullopt;
            // The last key is split off, so the rest becomes the dotted prefix resolved inside the
            // section.
            Key key = std::move(path.back());
            path.pop_back();
            step = defs.keyval(path, key, type);
            if (step.kind == Step::Kind::Conflict) return TomlConflict{start, step.message};
        }
        // A give-up from any step ends the replay, and the document counts as having no conflict.
        if (step.kind == Step::Kind::GiveUp) return std::nullopt;
    }
}

// The number of keys in the header at `offset`, or 0 when there is no well-formed header there.
// "[a.b]" gives 2 and "[[x]]" gives 1. The line after the header is not checked.
std::size_t header_key_count(std::string_view text, std::size_t offset) {
    if (offset >= text.size() || text[offset] != '[') return 0;
    const bool is_array = offset + 1 < text.size() && text[offset + 1] == '[';
    Scanner sc(text, offset + (is_array ? 2 : 1));
    sc.ws();
    Path path;
    if (!sc.dotted_key(path)) return 0;
    sc.ws();
    if (sc.peek() != ']' || (is_array && sc.peek(1) != ']')) return 0;
    return path.size();
}

}  // namespace harlune
