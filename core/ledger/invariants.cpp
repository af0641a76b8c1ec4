#include "core/ledger/invariants.hpp"

#include <map>
#include <string_view>

#include "core/ledger/assets.hpp"
#include "core/ledger/entry_kind.hpp"

namespace harlune {

bool check_invariants(const Ledger& ledger) {
    constexpr std::uint8_t vault = code(BalanceClass::Vault);
    // Sum per asset of every class but the vault. The views borrow the ledger's key texts.
    std::map<std::string_view, u128> outside;
    for (const auto& [key, value] : ledger.balances) {
        if (key.cls != vault) outside[key.asset] += value;
    }
    for (const auto& [key, value] : ledger.balances) {
        if (key.cls != vault) continue;
        auto it = outside.find(key.asset);
        const u128 sum = it == outside.end() ? 0 : it->second;
        if (sum != value) return false;
    }
    auto k = outside.find(kKAsset);
    const u128 k_total = k == outside.end() ? 0 : k->second;
    if (k_total != ledger.kc_supply_milli) return false;
    if (balance_of(ledger, code(BalanceClass::Treasury), 0, kDiaAsset) < ledger.kc_supply_milli) return false;
    return balance_of(ledger, vault, 0, kDiaAsset) == ledger.dia_vault_milli;
}

}  // namespace harlune
