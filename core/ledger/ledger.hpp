#pragma once
// The ledger's state and its read helpers: the balances and the order book of one world, and the counters
// the invariants compare them with. Amounts are milli of an asset (1000 milli = one whole item); owner
// and order ids are u128.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>

#include "core/ledger/balance_table.hpp"
#include "core/util/int128.hpp"
#include "core/util/sha256.hpp"

namespace harlune {

// Key of one balance. Ordered by cls, then owner as an unsigned number, then asset byte by byte
// (a text that is a prefix of another first).
struct BalanceKey {
    std::uint8_t cls = 0;
    u128 owner = 0;
    std::string asset;
};

struct BalanceKeyLess {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
        if (a.cls != b.cls) return a.cls < b.cls;
        if (a.owner != b.owner) return a.owner < b.owner;
        return std::string_view(a.asset) < std::string_view(b.asset);
    }
};

inline bool operator==(const BalanceKey& a, const BalanceKey& b) {
    return a.cls == b.cls && a.owner == b.owner && a.asset == b.asset;
}

// An order as posted. Nothing removes an order, so an order id is never used twice; the
// amount still on offer is the escrow balance (2, order id, give), not a field here.
struct Order {
    u128 owner = 0;           // maker's player id
    std::string give;         // asset offered
    std::string want;         // asset asked
    std::uint64_t price = 0;  // milli of `want` per 1000 milli of `give`
    bool open = true;

    friend bool operator==(const Order&, const Order&) = default;
};

// The item economy of one world. Only ledger_apply changes it; it is rebuilt from the journal
// at every start. No lock of its own: it lives behind the engine lock.
struct Ledger {
    using Balances = BalanceTable;
    using OrderBook = std::map<u128, Order>;

    Hash32 facts_root{};  // fold of the fact hashes of all applied attest entries
    Balances balances;    // milli per BalanceKey; a key once written stays, also at 0
    OrderBook order_book;
    std::uint64_t dia_vault_milli = 0;  // nether stars deposited minus redeemed
    std::uint64_t kc_supply_milli = 0;  // K minted minus burnt
    std::uint64_t seq = 0;              // seq of the last applied entry
};

// The balance of one key; 0 when the key was never written.
std::uint64_t balance_of(const Ledger& ledger, std::uint8_t cls, u128 owner, std::string_view asset);

// balance_of for the nether star, the netherite scrap and the K token, in that order.
std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> player_balances(const Ledger& ledger,
                                                                        std::uint8_t cls, u128 owner);

// Vault nether stars, vault netherite scrap and the K supply, in that order.
std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> vault_summary(const Ledger& ledger);

// The largest order id ever posted plus 1; 1 for an empty order book.
u128 next_order_id(const Ledger& ledger);

}  // namespace harlune
