// Reading "sidecar.toml" into `Config`: per-key defaults, unlisted keys skipped, the first problem in
// document order reported with its position.

#include <toml++/toml.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/config/config.hpp"
#include "core/config/toml_found.hpp"
#include "core/config/toml_report.hpp"
#include "core/config/toml_structure.hpp"

namespace harlune {

namespace {

// A table entry as it appears in the document.
struct Field {
    std::string_view name;
    const toml::key* key;
    const toml::node* node;
};

bool before(const toml::source_position& a, const toml::source_position& b) {
    return a.line != b.line ? a.line < b.line : a.column < b.column;
}

// The entries of `table` in the order the document first names them (the parser keeps them sorted by
// name), so that the first error in the document is the one reported.
std::vector<Field> in_document_order(const toml::table& table) {
    std::vector<Field> fields;
    fields.reserve(table.size());
    for (const auto& [key, node] : table) fields.push_back({key.str(), &key, &node});
    std::stable_sort(fields.begin(), fields.end(), [](const Field& a, const Field& b) {
        return before(a.key->source().begin, b.key->source().begin);
    });
    return fields;
}

bool is_table_array(const toml::array& array) {
    return !array.empty() && array.is_array_of_tables() && !array.front().as_table()->is_inline();
}

// Reads one document. Each value reader takes the node, the key that names it (null for an array element)
// and the node's depth (number of keys from the root), which places table headers in the text.
class ConfigReader {
  public:
    explicit ConfigReader(std::string_view text) : doc_(text) {}

    Result<Config> read(const toml::table& root) {
        Config c;
        c.world_id = default_world_id();
        c.data_dir = default_data_dir();
        c.minecraft_addr = default_minecraft_addr();
        c.outbox_path = default_outbox_path();
        c.results_path = default_results_path();
        c.settle = default_settle();
        c.web_allowed_intents = default_web_allowed_intents();
        auto done = each_field(root, 0, [&](const Field& f, std::size_t d) -> Result<void> {
            const std::string_view n = f.name;
            if (n == "world_id") return assign(c.world_id, text(f, d, "a string"));
            if (n == "role") return assign(c.role, role(f, d));
            if (n == "data_dir") return assign(c.data_dir, path(f, d));
            if (n == "minecraft_addr") return assign(c.minecraft_addr, text(f, d, "a string"));
            if (n == "outbox_path") return assign(c.outbox_path, path(f, d));
            if (n == "results_path") return assign(c.results_path, path(f, d));
            if (n == "settlement_path") return assign(c.settlement_path, path(f, d));
            if (n == "audit_path") return assign(c.audit_path, path(f, d));
            if (n == "daily_cap_dia_items") return assign(c.daily_cap_dia_items, unsigned_int(f, d, "u64"));
            if (n == "daily_cap_nsc_items") return assign(c.daily_cap_nsc_items, unsigned_int(f, d, "u64"));
            if (n == "p2p") return assign(c.p2p, p2p(f, d));
            if (n == "settle") return assign(c.settle, settle(f, d));
            if (n == "attest") return assign(c.attest, attest(f, d));
            if (n == "allowed_intents") return assign(c.allowed_intents, text_list(f, d));
            if (n == "web_outbox_path") return assign(c.web_outbox_path, path(f, d));
            if (n == "web_results_path") return assign(c.web_results_path, path(f, d));
            if (n == "web_allowed_intents") return assign(c.web_allowed_intents, text_list(f, d));
            if (n == "fees") return assign(c.fees, fees(f, d));
            return {};
        });
        if (!done) return std::move(done).error();
        return c;
    }

  private:
    template <class T, class U>
    static Result<void> assign(T& field, Result<U> value) {
        if (!value) return std::move(value).error();
        field = std::move(*value);
        return {};
    }

    using FieldFn = std::function<Result<void>(const Field&, std::size_t)>;

    // Calls `fn` for each entry of `table` in document order with the entries' depth; stops at an error.
    Result<void> each_field(const toml::table& table, std::size_t depth, const FieldFn& fn) {
        for (const Field& f : in_document_order(table)) {
            path_.emplace_back(f.name);
            Result<void> r = fn(f, depth + 1);
            if (!r) return r;
            path_.pop_back();
        }
        return {};
    }

    // ---- errors ----

    std::optional<SourceSpan> key_span(const toml::key* key) const {
        if (key == nullptr || key->source().begin.line == 0) return std::nullopt;
        return SourceSpan{offset(key->source().begin), offset(key->source().end)};
    }

    std::size_t offset(const toml::source_position& p) const { return doc_.offset(p.line, p.column); }

    // Whether the section under the header at `header` holds a key-value line: its text then counts as
    // part of the table, up to the end of the header's line.
    bool section_has_keyvals(std::size_t header) const {
        const std::string_view t = doc_.text();
        std::size_t pos = doc_.line_end(header);
        while (pos < t.size()) {
            ++pos;  // past "\n"
            std::size_t first = pos;
            while (first < t.size() && (t[first] == ' ' || t[first] == '\t' || t[first] == '\r')) ++first;
            if (first < t.size() && t[first] != '\n' && t[first] != '#') return t[first] != '[';
            pos = doc_.line_end(first);
        }
        return false;
    }

    // The span of a table written as a header "[a.b]" or "[[a.b]]" at `depth` keys from the root.
    std::optional<SourceSpan> header_span(const toml::node& table, std::size_t depth) const {
        if (table.source().begin.line == 0) return std::nullopt;
        const std::size_t begin = offset(table.source().begin);
        if (header_key_count(doc_.text(), begin) != depth)
            return std::nullopt;  // made on the way to a deeper one
        const std::size_t end =
            section_has_keyvals(begin) ? doc_.line_end(begin) : offset(table.source().end);
        return SourceSpan{begin, end};
    }

    // Where the text of a value lies: its own text; for a table written as a header, the header (and the
    // rest of its line when key-values follow); for a table made implicitly, the key that names it.
    std::optional<SourceSpan> span_of(const toml::node& node, const toml::key* key, std::size_t depth) const {
        if (const auto* t = node.as_table(); t != nullptr && !t->is_inline()) {
            if (auto s = header_span(node, depth)) return s;
            return key_span(key);
        }
        if (const auto* a = node.as_array(); a != nullptr && is_table_array(*a)) {
            auto first = header_span(a->front(), depth);
            if (first && a->size() > 1) first->end = doc_.line_end(first->begin);
            return first ? first : key_span(key);
        }
        if (node.source().begin.line == 0) return key_span(key);
        return SourceSpan{offset(node.source().begin), offset(node.source().end)};
    }

    Error fail(const toml::node& node, const toml::key* key, std::size_t depth, std::string message) const {
        if (auto span = span_of(node, key, depth)) return Error(toml_report(doc_, *span, message));
        return Error(toml_report_unplaced(message, path_));
    }

    Error wrong_type(const toml::node& node, const toml::key* key, std::size_t depth,
                     std::string_view expected) {
        return fail(node, key, depth,
                    "invalid type: " + describe_found(node) + ", expected " + std::string(expected));
    }

    // ---- scalar values ----

    Result<std::string> text(const toml::node& node, const toml::key* key, std::size_t depth,
                             std::string_view expected) {
        if (const auto* s = node.as_string()) return s->get();
        return wrong_type(node, key, depth, expected);
    }
    Result<std::string> text(const Field& f, std::size_t depth, std::string_view expected) {
        return text(*f.node, f.key, depth, expected);
    }

    Result<std::filesystem::path> path(const Field& f, std::size_t depth) {
        auto s = text(f, depth, "path string");
        if (!s) return std::move(s).error();
        return std::filesystem::path(std::move(*s));
    }

    Result<bool> boolean(const Field& f, std::size_t depth) {
        if (const auto* b = f.node->as_boolean()) return b->get();
        return wrong_type(*f.node, f.key, depth, "a boolean");
    }

    // TOML integers are signed 64-bit, so every non-negative one fits.
    Result<std::uint64_t> unsigned_int(const Field& f, std::size_t depth, std::string_view expected) {
        const auto* i = f.node->as_integer();
        if (i == nullptr) return wrong_type(*f.node, f.key, depth, expected);
        if (i->get() < 0) {
            return fail(*f.node, f.key, depth,
                        "invalid value: integer `" + std::to_string(i->get()) + "`, expected " +
                            std::string(expected));
        }
        return static_cast<std::uint64_t>(i->get());
    }

    Result<Role> role(const Field& f, std::size_t depth) {
        if (const auto* s = f.node->as_string()) {
            if (s->get() == "primary") return Role::Primary;
            if (s->get() == "mirror") return Role::Mirror;
            return fail(*f.node, f.key, depth,
                        "unknown variant `" + s->get() + "`, expected `primary` or `mirror`");
        }
        // The enumeration is written only as its text; a table naming the variant is refused too.
        if (f.node->is_table()) return wrong_type(*f.node, f.key, depth, "`primary` or `mirror`");
        return fail(*f.node, f.key, depth, "wanted string or table");
    }

    // ---- collections ----

    Result<std::vector<std::string>> text_list(const Field& f, std::size_t depth) {
        const auto* a = f.node->as_array();
        if (a == nullptr) return wrong_type(*f.node, f.key, depth, "a sequence");
        std::vector<std::string> out;
        out.reserve(a->size());
        for (const toml::node& element : *a) {
            auto s = text(element, nullptr, depth, "a string");
            if (!s) return std::move(s).error();
            out.push_back(std::move(*s));
        }
        return out;
    }

    Result<std::map<std::string, std::string>> text_map(const Field& f, std::size_t depth) {
        const auto* t = f.node->as_table();
        if (t == nullptr) return wrong_type(*f.node, f.key, depth, "a map");
        std::map<std::string, std::string> out;
        auto done = each_field(*t, depth, [&](const Field& e, std::size_t d) -> Result<void> {
            auto s = text(e, d, "a string");
            if (!s) return std::move(s).error();
            out[std::string(e.name)] = std::move(*s);
            return {};
        });
        if (!done) return std::move(done).error();
        return out;
    }

    // The table of a record; a record written in another form (an array of its values, a date-time) is
    // refused.
    const toml::table* record(const Field& f) { return f.node->as_table(); }

    Result<P2pConfig> p2p(const Field& f, std::size_t depth) {
        const auto* t = record(f);
        if (t == nullptr) return wrong_type(*f.node, f.key, depth, "struct P2pConfig");
        P2pConfig p;
        auto done = each_field(*t, depth, [&](const Field& e, std::size_t d) -> Result<void> {
            if (e.name == "enabled") return assign(p.enabled, boolean(e, d));
            if (e.name == "allowlist") return assign(p.allowlist, text_list(e, d));
            if (e.name == "bootstrap") return assign(p.bootstrap, text_list(e, d));
            if (e.name == "open_read") return assign(p.open_read, boolean(e, d));
            return {};
        });
        if (!done) return std::move(done).error();
        return p;
    }

    Result<SettleConfig> settle(const Field& f, std::size_t depth) {
        const auto* t = record(f);
        if (t == nullptr) return wrong_type(*f.node, f.key, depth, "struct SettleConfig");
        SettleConfig s = default_settle();
        auto done = each_field(*t, depth, [&](const Field& e, std::size_t d) -> Result<void> {
            const std::string_view n = e.name;
            if (n == "enabled") return assign(s.enabled, boolean(e, d));
            if (n == "program") return assign(s.program, text(e, d, "a string"));
            if (n == "args") return assign(s.args, text_list(e, d));
            if (n == "working_dir") return assign(s.working_dir, path(e, d));
            if (n == "daily_at_utc") return assign(s.daily_at_utc, text(e, d, "a string"));
            if (n == "max_pending") return assign(s.max_pending, unsigned_int(e, d, "u64"));
            if (n == "big_redeem_items") return assign(s.big_redeem_items, unsigned_int(e, d, "u64"));
            if (n == "timeout_secs") return assign(s.timeout_secs, unsigned_int(e, d, "u64"));
            if (n == "env") return assign(s.env, text_map(e, d));
            return {};
        });
        if (!done) return std::move(done).error();
        return s;
    }

    Result<AttestConfig> attest(const Field& f, std::size_t depth) {
        const auto* t = record(f);
        if (t == nullptr) return wrong_type(*f.node, f.key, depth, "struct AttestConfig");
        AttestConfig a;
        auto done = each_field(*t, depth, [&](const Field& e, std::size_t d) -> Result<void> {
            if (e.name == "profiles") return assign(a.profiles, profiles(e, d));
            return {};
        });
        if (!done) return std::move(done).error();
        return a;
    }

    Result<std::vector<Profile>> profiles(const Field& f, std::size_t depth) {
        const auto* a = f.node->as_array();
        if (a == nullptr) return wrong_type(*f.node, f.key, depth, "a sequence");
        std::vector<Profile> out;
        for (const toml::node& element : *a) {
            auto p = profile(element, depth);
            if (!p) return std::move(p).error();
            out.push_back(std::move(*p));
        }
        return out;
    }

    // One element of the profile array; `depth` is the array's, which a [[...]] header of it has too.
    Result<Profile> profile(const toml::node& node, std::size_t depth) {
        const auto* t = node.as_table();
        if (t == nullptr) return wrong_type(node, nullptr, depth, "struct Profile");
        Profile p;
        bool have_ns = false;
        auto done = each_field(*t, depth, [&](const Field& e, std::size_t d) -> Result<void> {
            const std::string_view n = e.name;
            if (n == "ns") {
                have_ns = true;
                return assign(p.ns, text(e, d, "a string"));
            }
            if (n == "kinds") return assign(p.kinds, text_list(e, d));
            if (n == "values") return assign(p.values, text_list(e, d));
            if (n == "max_value_len") return assign(p.max_value_len, unsigned_int(e, d, "usize"));
            return {};
        });
        if (!done) return std::move(done).error();
        if (!have_ns) return fail(node, nullptr, depth, "missing field `ns`");
        return p;
    }

    Result<Fees> fees(const Field& f, std::size_t depth) {
        const auto* t = record(f);
        if (t == nullptr) return wrong_type(*f.node, f.key, depth, "struct Fees");
        Fees fe;
        auto done = each_field(*t, depth, [&](const Field& e, std::size_t d) -> Result<void> {
            if (e.name == "bps") return assign(fe.bps, unsigned_int(e, d, "u64"));
            if (e.name == "min_milli") return assign(fe.min_milli, unsigned_int(e, d, "u64"));
            return {};
        });
        if (!done) return std::move(done).error();
        return fe;
    }

    TomlText doc_;
    std::vector<std::string> path_;  // keys from the root to the value being read, for unplaced errors
};

// The report of a document the TOML parser refused. A redefinition is named by the document's own keys;
// any other message is the parser's.
Error syntax_error(std::string_view text, const toml::parse_error& e) {
    const TomlText doc(text);
    const auto& at = e.source().begin;
    const std::size_t parser_offset = doc.offset(at.line, at.column);
    const std::string_view what = e.description();
    if (what.find("redefine") != std::string_view::npos ||
        what.find("existing inline table") != std::string_view::npos) {
        if (auto c = first_toml_conflict(text);
            c && doc.line_index(c->offset) <= doc.line_index(parser_offset)) {
            return Error(toml_report(doc, {c->offset, c->offset + 1}, c->message));
        }
    }
    return Error(toml_report(doc, {parser_offset, parser_offset + 1}, what));
}

}  // namespace

Result<Config> config_from_toml(std::string_view text) {
    toml::table root;
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error& e) {
        return syntax_error(text, e);
    }
    return ConfigReader(text).read(root);
}

}  // namespace harlune
