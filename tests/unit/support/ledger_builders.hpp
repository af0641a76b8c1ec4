/*
 * Composes LedgerEntry values from deltas of class, owner, asset and signed milli amount, one
 * builder per entry kind, with order terms stored by set_terms. Each builder writes the moves its
 * kind implies: posting an order moves the given asset from the maker into a class 2 holding keyed
 * by the order id, cancelling moves the remainder back, and a fill pays the taker from that
 * holding while the taker pays the maker.
 */
#pragma once
// Builders of validated entries for ledger tests. Seq is left 0; the tests fill it in.
#include <string>

#include "core/ledger/entry_kind.hpp"
#include "core/ledger/ledger.hpp"
#include "core/ledger/ledger_entry.hpp"
#include "core/records/assets.hpp"

namespace harlune::test {

// Owned string copies of the asset ids, for the builders' const std::string& parameters.
inline const std::string kDia(kDiaAsset);
inline const std::string kNsc(kNscAsset);
inline const std::string kK(kKAsset);

inline LedgerDelta delta(std::uint8_t cls, u128 owner, const std::string& asset, i128 amt) {
    return LedgerDelta{cls, owner, asset, amt};
}

inline LedgerEntry entry(EntryKind kind, std::vector<LedgerDelta> deltas) {
    LedgerEntry e;
    e.kind = code(kind);
    e.deltas = std::move(deltas);
    return e;
}

inline LedgerEntry deposit(u128 player, const std::string& asset, i128 milli) {
    return entry(EntryKind::Deposit, {delta(1, player, asset, milli)});
}

inline LedgerEntry redeem(u128 player, const std::string& asset, i128 milli) {
    return entry(EntryKind::Redeem, {delta(1, player, asset, -milli)});
}

inline LedgerEntry transfer(u128 from, u128 to, const std::string& asset, i128 milli,
                            std::uint8_t to_cls = 1) {
    return entry(EntryKind::Transfer, {delta(1, from, asset, -milli), delta(to_cls, to, asset, milli)});
}

inline void set_terms(LedgerEntry& e, u128 id, const std::string& give, const std::string& want,
                      std::uint64_t price) {
    e.order_id = id;
    e.give = give;
    e.want = want;
    e.price = price;
}

inline LedgerEntry post_order(u128 id, u128 maker, const std::string& give, const std::string& want, i128 qty,
                              std::uint64_t price) {
    LedgerEntry e = entry(EntryKind::PostOrder, {delta(1, maker, give, -qty), delta(2, id, give, qty)});
    set_terms(e, id, give, want, price);
    return e;
}

inline LedgerEntry cancel_order(u128 id, u128 maker, const std::string& give, const std::string& want,
                                std::uint64_t price, i128 left) {
    LedgerEntry e = entry(EntryKind::CancelOrder, {delta(2, id, give, -left), delta(1, maker, give, left)});
    set_terms(e, id, give, want, price);
    return e;
}

inline LedgerEntry fill(u128 id, u128 taker, u128 maker, const std::string& give, const std::string& want,
                        std::uint64_t price, i128 q, i128 p) {
    // q and p are used as passed; price is only stored as a term.
    LedgerEntry e = entry(EntryKind::Fill, {delta(2, id, give, -q), delta(1, taker, give, q),
                                            delta(1, taker, want, -p), delta(1, maker, want, p)});
    set_terms(e, id, give, want, price);
    return e;
}

// Every byte of the fact hash is fill_byte, so different bytes give different facts.
inline LedgerEntry attest(std::uint8_t fill_byte) {
    LedgerEntry e = entry(EntryKind::Attest, {});
    Hash32 h;
    h.fill(fill_byte);
    e.fact_hash = h;
    return e;
}

// The player's u of kDia goes to the class 4 holding with owner 0, and u of kK is credited to the
// player; k_burn makes the opposite moves.
inline LedgerEntry k_mint(u128 player, i128 u) {
    return entry(EntryKind::KMint,
                 {delta(1, player, kDia, -u), delta(4, 0, kDia, u), delta(1, player, kK, u)});
}

inline LedgerEntry k_burn(u128 player, i128 w) {
    return entry(EntryKind::KBurn,
                 {delta(1, player, kDia, w), delta(4, 0, kDia, -w), delta(1, player, kK, -w)});
}

// Applies with the next seq and returns the code.
std::uint8_t apply_next(Ledger& ledger, LedgerEntry e);

// Compares the facts root, balances, order book, vault and supply amounts, and seq.
inline bool same_ledger(const Ledger& a, const Ledger& b) {
    return a.facts_root == b.facts_root && a.balances == b.balances && a.order_book == b.order_book &&
           a.dia_vault_milli == b.dia_vault_milli && a.kc_supply_milli == b.kc_supply_milli && a.seq == b.seq;
}

}  // namespace harlune::test
