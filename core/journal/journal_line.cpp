#include "core/journal/journal_line.hpp"

#include "core/json/json_write.hpp"

namespace harlune {

namespace {

void member(std::string& out, std::string_view key, std::string_view text) {
    append_json_key(out, key);
    append_json_string(out, text);
}

void optional_member(std::string& out, bool& first, std::string_view key,
                     const std::optional<std::string>& text) {
    if (!text) return;
    if (!first) out.push_back(',');
    first = false;
    member(out, key, *text);
}

}  // namespace

void append_journal_line(std::string& out, const Entry& e, const JsonValue& meta) {
    out.append("{\"kind\":");
    append_json_u64(out, e.kind);
    out.append(",\"seq\":");
    append_json_u64(out, e.seq);
    out.append(",\"deltas\":[");
    for (std::size_t i = 0; i < e.deltas.size(); ++i) {
        const Delta& d = e.deltas[i];
        if (i != 0) out.push_back(',');
        out.append("{\"cls\":");
        append_json_u64(out, d.cls);
        out.push_back(',');
        member(out, "owner", d.owner);
        out.push_back(',');
        member(out, "asset", d.asset);
        out.push_back(',');
        member(out, "amt", d.amt);
        out.push_back('}');
    }
    out.push_back(']');
    if (e.aux) {
        out.append(",\"aux\":{");
        bool first = true;
        optional_member(out, first, "orderId", e.aux->order_id);
        optional_member(out, first, "give", e.aux->give);
        optional_member(out, first, "want", e.aux->want);
        optional_member(out, first, "price", e.aux->price);
        out.push_back('}');
    }
    if (e.fact) {
        const Fact& f = *e.fact;
        out.append(",\"fact\":{");
        member(out, "ns", f.ns);
        out.push_back(',');
        member(out, "kind", f.kind);
        out.push_back(',');
        member(out, "subject", f.subject);
        out.push_back(',');
        member(out, "value", f.value);
        out.append(",\"tick\":");
        if (f.tick.is_number()) {
            append_json_u64(out, f.tick.as_number());
        } else {
            append_json_string(out, f.tick.as_text());
        }
        out.push_back('}');
    }
    out.append(",\"meta\":");
    append_json(out, meta);
    out.append("}\n");
}

}  // namespace harlune
