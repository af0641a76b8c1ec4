#pragma once
// The codes of entry kinds and balance classes. They are written into every journal line and hashed into
// the chain, so a code never changes meaning: a retired kind keeps its number.

#include <cstdint>
#include <string_view>

namespace harlune {

// Entry kind codes as journaled. 7 and 8 are retired: they still read and chain, but the
// ledger refuses them like any code outside 1..11.
enum class EntryKind : std::uint8_t {
    Deposit = 1,
    Redeem = 2,
    Transfer = 3,
    PostOrder = 4,
    CancelOrder = 5,
    Fill = 6,
    MintShares = 7,
    BurnShares = 8,
    Attest = 9,
    KMint = 10,
    KBurn = 11,
};

// "deposit" ... "k_burn" for 1..11, "unknown" for every other code.
std::string_view entry_kind_name(std::uint8_t kind);

// Balance classes. 3 is not used.
enum class BalanceClass : std::uint8_t {
    Player = 1,    // owner = player id
    Escrow = 2,    // owner = order id; holds the unsold give asset of the order
    Treasury = 4,  // owner 0 backs the K token with nether stars; owner 1 collects fees
    Vault = 5,     // owner 0; mirrors the items deposited
};

// "player", "escrow", "treasury", "vault"; "unknown" for every other code.
std::string_view balance_class_name(std::uint8_t cls);

constexpr std::uint8_t code(EntryKind k) {
    return static_cast<std::uint8_t>(k);
}
constexpr std::uint8_t code(BalanceClass c) {
    return static_cast<std::uint8_t>(c);
}

}  // namespace harlune
