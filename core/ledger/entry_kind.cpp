/*
 * Maps the journaled entry-kind and balance-class codes to display names; a code without a name
 * gives "unknown".
 */
#include "core/ledger/entry_kind.hpp"

#include <array>

namespace harlune {

std::string_view entry_kind_name(std::uint8_t kind) {
    static constexpr std::array<std::string_view, 12> kNames = {
        "unknown", "deposit",     "redeem",      "transfer", "post_order", "cancel_order",
        "fill",    "mint_shares", "burn_shares", "attest",   "k_mint",     "k_burn",
    };
    // Index 0 is also the fallback. The retired codes 7 and 8 still get their names, and code 12
    // or above gives "unknown".
    return kind < kNames.size() ? kNames[kind] : kNames[0];
}

std::string_view balance_class_name(std::uint8_t cls) {
    switch (cls) {
        case code(BalanceClass::Player):
            return "player";
        case code(BalanceClass::Escrow):
            return "escrow";
        case code(BalanceClass::Treasury):
            return "treasury";
        case code(BalanceClass::Vault):
            return "vault";
        default:
            return "unknown";
    }
}

}  // namespace harlune
