/*
 * Converts a journal record to a ledger entry and applies it, returning the rejection code instead
 * when conversion fails.
 */
#include "core/journal/apply_entry.hpp"

#include "core/journal/convert_entry.hpp"
#include "core/ledger/ledger_apply.hpp"

namespace harlune {

std::uint8_t apply_entry(Ledger& ledger, const Entry& entry) {
    ConvertResult converted = convert_entry(entry);
    if (const auto* reason = std::get_if<RejectReason>(&converted)) return code(*reason);
    return ledger_apply(ledger, std::get<LedgerEntry>(converted));
}

}  // namespace harlune
