/*
 * Reads three counts from the audit JSON and compares the two vault counts with the ledger's vault
 * milli converted to items. The result is the health report's audit part.
 */
#include "core/health/audit.hpp"

#include <cmath>

namespace harlune {

namespace {

std::uint64_t count_member(const JsonValue& file, std::string_view key) {
    const JsonValue* v = file.find(key);
    return v != nullptr && v->is_u64() ? v->as_u64() : 0;
}

bool same_items(std::uint64_t counted, double held) {
    // Counts are whole numbers, so a held 2.5 items (2500 milli) differs from a count of 2 or 3 by
    // 0.5 and fails.
    return std::fabs(static_cast<double>(counted) - held) < 1e-9;
}

}  // namespace

AuditStatus audit_status(const JsonValue& audit_file, std::uint64_t vault_dia_milli,
                         std::uint64_t vault_nsc_milli) {
    AuditStatus a;
    a.ts = count_member(audit_file, "ts");
    a.vault_dia_items = count_member(audit_file, "dia_items");
    a.vault_nsc_items = count_member(audit_file, "nsc_items");
    a.held_dia_items = static_cast<double>(vault_dia_milli) / 1000.0;
    a.held_nsc_items = static_cast<double>(vault_nsc_milli) / 1000.0;
    a.ok = same_items(a.vault_dia_items, a.held_dia_items) && same_items(a.vault_nsc_items, a.held_nsc_items);
    return a;
}

}  // namespace harlune
