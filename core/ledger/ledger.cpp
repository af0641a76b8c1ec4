#include "core/ledger/ledger.hpp"

#include "core/ledger/entry_kind.hpp"
#include "core/records/assets.hpp"

namespace harlune {

std::uint64_t balance_of(const Ledger& ledger, std::uint8_t cls, u128 owner, std::string_view asset) {
    return ledger.balances.get(cls, owner, asset);
}

std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> player_balances(const Ledger& ledger,
                                                                        std::uint8_t cls, u128 owner) {
    return {balance_of(ledger, cls, owner, kDiaAsset), balance_of(ledger, cls, owner, kNscAsset),
            balance_of(ledger, cls, owner, kKAsset)};
}

std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> vault_summary(const Ledger& ledger) {
    constexpr std::uint8_t vault = code(BalanceClass::Vault);
    return {balance_of(ledger, vault, 0, kDiaAsset), balance_of(ledger, vault, 0, kNscAsset),
            ledger.kc_supply_milli};
}

u128 next_order_id(const Ledger& ledger) {
    // After an order id of 2^128 - 1 the sum wraps to 0. That cannot corrupt anything: a
    // post_order for an id already in the book is refused with OrderExists.
    if (ledger.order_book.empty()) return 1;
    return ledger.order_book.rbegin()->first + 1;
}

}  // namespace harlune
