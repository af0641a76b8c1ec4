/*
 * Checks the ledger's book-keeping by summing the non-vault balances per asset id in one pass,
 * then comparing the vault balances, the K total and the treasury and vault star balances against
 * the ledger's counters.
 */
#include "core/ledger/invariants.hpp"

#include <vector>

#include "core/ledger/entry_kind.hpp"
#include "core/records/assets.hpp"

namespace harlune {

bool check_invariants(const Ledger& ledger) {
    constexpr std::uint8_t vault = code(BalanceClass::Vault);
    const BalanceTable& table = ledger.balances;
    // Sum per asset of every class but the vault.
    std::vector<u128> outside(table.asset_count(), 0);
    // outside is indexed by asset id, and ids run densely from 0 to asset_count() - 1, so every id
    // from for_each fits.
    table.for_each([&](std::uint8_t cls, u128, BalanceTable::AssetId asset, std::uint64_t value) {
        if (cls != vault) outside[asset] += value;
    });
    bool vault_ok = true;
    // This needs a second pass because each sum is complete only after the first pass ends.
    table.for_each([&](std::uint8_t cls, u128, BalanceTable::AssetId asset, std::uint64_t value) {
        if (cls == vault && outside[asset] != value) vault_ok = false;
    });
    if (!vault_ok) return false;
    const BalanceTable::AssetId k = table.find_asset(kKAsset);
    // If K was never interned, no K balance exists, so the total is 0.
    const u128 k_total = k == BalanceTable::kNoAsset ? 0 : outside[k];
    if (k_total != ledger.kc_supply_milli) return false;
    // balance_of returns 0 for a missing key, so a nonzero supply with no treasury star key fails
    // this check.
    if (balance_of(ledger, code(BalanceClass::Treasury), 0, kDiaAsset) < ledger.kc_supply_milli) return false;
    return balance_of(ledger, vault, 0, kDiaAsset) == ledger.dia_vault_milli;
}

}  // namespace harlune
