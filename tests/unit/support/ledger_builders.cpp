/*
 * apply_next numbers the entry one past the ledger's seq and applies it.
 */
#include "unit/support/ledger_builders.hpp"

#include "core/ledger/ledger_apply.hpp"

namespace harlune::test {

std::uint8_t apply_next(Ledger& ledger, LedgerEntry e) {
    e.seq = ledger.seq + 1;
    return ledger_apply(ledger, e);
}

}  // namespace harlune::test
