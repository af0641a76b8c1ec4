#pragma once
// The audit file checked against the vault, for the health report.

#include <cstdint>

#include "core/health/status.hpp"
#include "core/json/json_value.hpp"

namespace harlune {

// Compares the audit file's value with the ledger's vault balances (milli). The members "dia_items",
// "nsc_items" and "ts" count only as non-negative JSON integers within 64 bits; anything else (missing,
// negative, 3.0, text, a file that is not an object) counts as 0. ok when each count equals the held
// items (milli / 1000) within 1e-9, so a vault holding part of an item is never ok. Pure.
AuditStatus audit_status(const JsonValue& audit_file, std::uint64_t vault_dia_milli,
                         std::uint64_t vault_nsc_milli);

}  // namespace harlune
