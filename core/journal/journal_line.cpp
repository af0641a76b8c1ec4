/*
 * Appends one journal line to a caller's string as compact JSON. A shared helper writes the record
 * members through the line's JsonObjectWriter. Each public function then adds the meta, closes the
 * object and ends the line with "\n". The nested writers for deltas, aux, fact and meta write
 * straight into the same `out`, so each one is closed before the outer writer continues. The head
 * variant streams the entry's own meta and slots "h" in at its sorted place.
 */
#include "core/journal/journal_line.hpp"

#include "core/json/json_object_writer.hpp"

namespace harlune {

namespace {

// Every member before meta.
void append_record(std::string& out, JsonObjectWriter& line, const Entry& e) {
    line.u64("kind", e.kind);
    line.u64("seq", e.seq);
    line.key("deltas");
    // The writer is only used for object members here, so the array's brackets and commas are
    // pushed by hand, with one closed delta object between each pair.
    out.push_back('[');
    for (std::size_t i = 0; i < e.deltas.size(); ++i) {
        const Delta& d = e.deltas[i];
        if (i != 0) out.push_back(',');
        JsonObjectWriter delta(out);
        delta.u64("cls", d.cls);
        delta.string("owner", d.owner);
        delta.string("asset", d.asset);
        delta.string("amt", d.amt);
        delta.close();
    }
    out.push_back(']');
    if (e.aux) {
        line.key("aux");
        JsonObjectWriter aux(out);
        aux.string_if("orderId", e.aux->order_id);
        aux.string_if("give", e.aux->give);
        aux.string_if("want", e.aux->want);
        aux.string_if("price", e.aux->price);
        aux.close();
    }
    if (e.fact) {
        const Fact& f = *e.fact;
        line.key("fact");
        JsonObjectWriter fact(out);
        fact.string("ns", f.ns);
        fact.string("kind", f.kind);
        fact.string("subject", f.subject);
        fact.string("value", f.value);
        // A numeric tick is written as a JSON number and any other as text, so the line keeps the
        // form the fact holds.
        if (f.tick.is_number()) {
            fact.u64("tick", f.tick.as_number());
        } else {
            fact.string("tick", f.tick.as_text());
        }
        fact.close();
    }
}

}  // namespace

void append_journal_line(std::string& out, const Entry& e, const JsonValue& meta) {
    JsonObjectWriter line(out);
    append_record(out, line, e);
    line.value("meta", meta);
    line.close();
    out.push_back('\n');
}

void append_journal_line_with_head(std::string& out, const Entry& e, std::string_view head_hex) {
    JsonObjectWriter line(out);
    append_record(out, line, e);
    line.key("meta");
    // The members of a held object come in key order already: "h" goes in at its place, in place of any
    // "h" the meta holds, without copying the meta.
    JsonObjectWriter meta(out);
    bool head_written = false;
    if (e.meta && e.meta->is_object()) {
        for (const auto& [key, value] : e.meta->as_object()) {
            // Example: meta keys "a","z" give "a","h","z"; keys "a","h","k" replace the old "h",
            // which the continue skips; keys "a","b" never reach this branch.
            if (!head_written && key >= std::string_view("h")) {
                meta.string("h", head_hex);
                head_written = true;
                if (key == "h") continue;
            }
            meta.value(key, value);
        }
    }
    // Reached when no key sorts at or after "h", or when the meta is absent or not an object: "h"
    // then goes last.
    if (!head_written) meta.string("h", head_hex);
    meta.close();
    line.close();
    out.push_back('\n');
}

}  // namespace harlune
