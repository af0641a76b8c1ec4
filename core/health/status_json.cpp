/*
 * Builds the health report's JSON by hand, with one JsonObjectWriter per object. Nested objects go
 * into the same buffer right after their key, so the order of the calls here fixes the order of
 * the bytes.
 */
#include "core/health/status_json.hpp"

#include "core/json/json_object_writer.hpp"
#include "core/json/json_write.hpp"

namespace harlune {

namespace {

void game_to_json(const GameStatus& g, std::string& out) {
    JsonObjectWriter w(out);
    w.boolean("up", g.up);
    w.opt_u128("latency_ms", g.latency_ms);
    w.opt_string("mode", g.mode);
    // players is 32-bit and is widened for opt_u64; an empty value stays empty.
    w.opt_u64("players", g.players ? std::optional<std::uint64_t>(*g.players) : std::nullopt);
    w.string("source", g.source);
    w.close();
}

void audit_to_json(const AuditStatus& a, std::string& out) {
    JsonObjectWriter w(out);
    w.u64("ts", a.ts);
    w.u64("vault_dia_items", a.vault_dia_items);
    w.u64("vault_nsc_items", a.vault_nsc_items);
    w.dbl("held_dia_items", a.held_dia_items);
    w.dbl("held_nsc_items", a.held_nsc_items);
    w.boolean("ok", a.ok);
    w.close();
}

// Every settle field except running is optional and goes through the opt_ calls.
void settle_to_json(const SettleStatus& s, std::string& out) {
    JsonObjectWriter w(out);
    w.boolean("running", s.running);
    w.opt_string("requested", s.requested);
    w.opt_u64("next_scheduled", s.next_scheduled);
    w.opt_u64("last_started", s.last_started);
    w.opt_u64("last_finished", s.last_finished);
    w.opt_bool("last_ok", s.last_ok);
    w.opt_string("last_reason", s.last_reason);
    w.opt_string("last_error", s.last_error);
    w.opt_string("last_tx", s.last_tx);
    w.opt_string("last_root", s.last_root);
    w.opt_u64("last_entries", s.last_entries);
    w.opt_u64("last_ms", s.last_ms);
    w.close();
}

}  // namespace

void status_to_json(const Status& s, std::string& out) {
    JsonObjectWriter w(out);
    w.u64("uptime_secs", s.uptime_secs);
    w.string("role", s.role);
    // The nested object is appended directly to out after this key, as its value; the outer writer
    // resumes only with the next member.
    w.key("minecraft");
    game_to_json(s.minecraft, out);
    w.boolean("outbox_present", s.outbox_present);
    w.boolean("outbox_chain_ok", s.outbox_chain_ok);
    w.u64("outbox_lines", s.outbox_lines);
    w.u64("journal_height", s.journal_height);
    w.u64("ledger_seq", s.ledger_seq);
    w.u64("accepted", s.accepted);
    w.u64("rejected", s.rejected);
    w.u64("settled_seq", s.settled_seq);
    w.u64("pending_entries", s.pending_entries);
    w.key("held_milli");
    // The tuple is written as a bare array in tuple order: (1500, 0, 42) gives [1500,0,42] with no
    // spaces.
    out.push_back('[');
    append_json_u64(out, std::get<0>(s.held_milli));
    out.push_back(',');
    append_json_u64(out, std::get<1>(s.held_milli));
    out.push_back(',');
    append_json_u64(out, std::get<2>(s.held_milli));
    out.push_back(']');
    w.boolean("invariants_ok", s.invariants_ok);
    w.key("audit");
    // A missing audit is written as a literal null, so the "audit" key is always present.
    if (s.audit)
        audit_to_json(*s.audit, out);
    else
        out.append("null");
    w.key("settle");
    settle_to_json(s.settle, out);
    w.u64("peers", s.peers);
    w.opt_string("endpoint_id", s.endpoint_id);
    w.opt_u64("last_entry_age_secs", s.last_entry_age_secs);
    w.string("journal_head", s.journal_head);
    w.boolean("halted", s.halted);
    // Closes the top-level object; nothing follows it, not even a newline.
    w.close();
}

}  // namespace harlune
