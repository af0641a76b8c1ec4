/*
 * Turns an intent into the ledger entries it would append, without changing the ledger.
 * `build_entries` sends each intent kind to one builder. Each builder checks player ids and
 * assets, reads balances or the order book where it needs them, and returns entries whose seqs
 * continue the ledger's through `EntryList`, or a `Refusal`. The ledger may still refuse what is
 * built, as with a taken order id or a mint of 0. Taint, Balance and Orders give an empty list.
 */
#include "core/engine/build_entries.hpp"

#include <optional>
#include <string>
#include <utility>

#include "core/engine/asset_id.hpp"
#include "core/engine/fill_math.hpp"
#include "core/engine/make_aux.hpp"
#include "core/engine/player_id.hpp"
#include "core/ledger/entry_kind.hpp"
#include "core/records/assets.hpp"
#include "core/records/delta_build.hpp"

namespace harlune {

namespace {

constexpr std::uint8_t kPlayer = code(BalanceClass::Player);
constexpr std::uint8_t kEscrow = code(BalanceClass::Escrow);
constexpr std::uint8_t kTreasury = code(BalanceClass::Treasury);
constexpr u128 kTreasuryBacking = 0;  // treasury owner that holds the nether stars behind K
constexpr u128 kTreasuryFees = 1;     // treasury owner that collects fees

using Entries = std::vector<Entry>;
using Built = OrRefusal<Entries>;

// Hands out entries with consecutive seqs after the ledger's.
class EntryList {
  public:
    // Seqs continue from the ledger's: a ledger at seq 41 gives entries 42, 43, and so on, in the
    // order `add` is called.
    explicit EntryList(const Ledger& ledger) : next_seq_(ledger.seq + 1) {}

    Entry& add(EntryKind kind) {
        Entry& e = entries_.emplace_back();
        e.kind = code(kind);
        e.seq = next_seq_++;  // wraps only after 2^64 entries; the ledger refuses a seq of 0
        return e;
    }
    bool empty() const { return entries_.empty(); }
    Entries take() { return std::move(entries_); }

  private:
    std::uint64_t next_seq_;
    Entries entries_;
};

// Whole items to milli: count x 1000 is below 2^74, exact in 128 bits.
i128 items_to_milli(std::uint64_t count) {
    return static_cast<i128>(count) * kMilliPerItem;
}

// Serves Deposit and Redeem alike. There is one entry per non-zero count, in the order nether
// star, netherite scrap, item. For example, dia 2, nsc 0 and an item count of 3 give two entries,
// +2000 and +3000 milli. Redeem negates both. An unknown player is refused before a bad item id.
template <class ItemMove>
Built item_moves(const Ledger& ledger, const ItemMove& r, EntryKind kind) {
    std::optional<u128> player = parse_player_id(r.player);
    if (!player) return Refusal::UnknownPlayer;
    std::vector<std::pair<std::string, std::uint64_t>> pairs;
    pairs.emplace_back(kDiaAsset, r.dia);
    pairs.emplace_back(kNscAsset, r.nsc);
    if (r.item) {
        auto item = check_item_id(*r.item);  // refused even when count is 0
        if (auto* refusal = std::get_if<Refusal>(&item)) return *refusal;
        pairs.emplace_back(std::move(std::get<std::string>(item)), r.count);
    }
    EntryList list(ledger);
    for (const auto& [asset, count] : pairs) {
        if (count == 0) continue;
        i128 milli = items_to_milli(count);
        list.add(kind).deltas.push_back(
            make_delta(kPlayer, *player, asset, kind == EntryKind::Deposit ? milli : -milli));
    }
    // Reached when every count is 0, including an item named with count 0.
    if (list.empty()) return Refusal::NothingToDo;
    return list.take();
}

// Builds one Transfer entry with two equal and opposite deltas. The checks run asset, zero amount,
// payer, payee, and that order decides which refusal is reported. A payment from a player to the
// same player is not refused here.
Built pay(const Ledger& ledger, const Intent::Pay& p) {
    auto asset = intent_asset(p.item, p.asset);
    if (auto* refusal = std::get_if<Refusal>(&asset)) return *refusal;
    if (p.milli == 0) return Refusal::NothingToDo;
    std::optional<u128> from = parse_player_id(p.from);
    if (!from) return Refusal::UnknownPlayer;
    std::optional<u128> to = parse_player_id(p.to);
    if (!to) return Refusal::UnknownPlayer;
    const std::string& id = std::get<std::string>(asset);
    EntryList list(ledger);
    Entry& e = list.add(EntryKind::Transfer);
    e.deltas.push_back(make_delta(kPlayer, *from, id, -static_cast<i128>(p.milli)));
    e.deltas.push_back(make_delta(kPlayer, *to, id, static_cast<i128>(p.milli)));
    return list.take();
}

// A zero price or amount is refused before either asset is checked. The offered amount leaves the
// player and is held in escrow under the order id. `aux` carries the order id, both assets and the
// price for the ledger's order book.
Built offer(const Ledger& ledger, const Intent::Offer& o) {
    if (o.price == 0 || o.milli == 0) return Refusal::NothingToDo;
    auto give = intent_asset(o.give_item, o.give);
    if (auto* refusal = std::get_if<Refusal>(&give)) return *refusal;
    auto want = intent_asset(o.want_item, o.want);
    if (auto* refusal = std::get_if<Refusal>(&want)) return *refusal;
    const std::string& give_id = std::get<std::string>(give);
    const std::string& want_id = std::get<std::string>(want);
    if (give_id == want_id) return Refusal::InvalidAsset;
    // A taken id is built anyway: the ledger refuses it with OrderExists.
    u128 order_id = o.order_id ? static_cast<u128>(*o.order_id) : next_order_id(ledger);
    std::optional<u128> player = parse_player_id(o.player);
    if (!player) return Refusal::UnknownPlayer;
    EntryList list(ledger);
    Entry& e = list.add(EntryKind::PostOrder);
    e.deltas.push_back(make_delta(kPlayer, *player, give_id, -static_cast<i128>(o.milli)));
    e.deltas.push_back(make_delta(kEscrow, order_id, give_id, static_cast<i128>(o.milli)));
    e.aux = make_aux(order_id, give_id, want_id, o.price);
    return list.take();
}

// A missing order and a closed order both give null, and callers report both as NoOpenOrder. The
// pointer refers into the ledger's order book and is read only during this build.
const Order* open_order(const Ledger& ledger, u128 id) {
    auto it = ledger.order_book.find(id);
    if (it == ledger.order_book.end() || !it->second.open) return nullptr;
    return &it->second;
}

// `fill_size` sizes the trade from the escrowed amount, the requested milli, the taker's balance
// of the wanted asset, and the order's price. The result is `qty` of the offered asset and `pay`
// of the wanted asset. A size of 0 is refused as NothingToDo.
Built fill(const Ledger& ledger, const Intent::Fill& f, const Fees& fees) {
    u128 order_id = f.order_id;
    const Order* order = open_order(ledger, order_id);
    if (order == nullptr) return Refusal::NoOpenOrder;
    std::optional<u128> taker = parse_player_id(f.player);
    if (!taker) return Refusal::UnknownPlayer;
    if (*taker == order->owner) return Refusal::OwnOrder;
    std::uint64_t escrow = balance_of(ledger, kEscrow, order_id, order->give);
    std::uint64_t bal = balance_of(ledger, kPlayer, *taker, order->want);
    FillSize size = fill_size(escrow, f.milli, bal, order->price);
    if (size.qty == 0) return Refusal::NothingToDo;

    EntryList list(ledger);
    Entry& e = list.add(EntryKind::Fill);
    // In one entry, the offered asset moves from escrow to the taker, and the wanted asset moves
    // from the taker to the order's owner.
    e.deltas.push_back(make_delta(kEscrow, order_id, order->give, -static_cast<i128>(size.qty)));
    e.deltas.push_back(make_delta(kPlayer, *taker, order->give, static_cast<i128>(size.qty)));
    e.deltas.push_back(make_delta(kPlayer, *taker, order->want, -static_cast<i128>(size.pay)));
    e.deltas.push_back(make_delta(kPlayer, order->owner, order->want, static_cast<i128>(size.pay)));
    e.aux = make_aux(order_id, order->give, order->want, order->price);

    // A fee is charged only on orders that want K and only when fees are configured. It becomes a
    // second Transfer entry with the next seq, so the owner is credited `pay` before the fee is
    // debited.
    if (order->want == kKAsset && fees.bps != 0) {
        // The maker pays the fee out of the payment just received.
        std::uint64_t fee = fill_fee(size.pay, fees.bps, fees.min_milli);
        if (fee > 0) {
            Entry& t = list.add(EntryKind::Transfer);
            t.deltas.push_back(make_delta(kPlayer, order->owner, kKAsset, -static_cast<i128>(fee)));
            t.deltas.push_back(make_delta(kTreasury, kTreasuryFees, kKAsset, static_cast<i128>(fee)));
        }
    }
    return list.take();
}

// The order must be open before the player is checked, and only its owner may cancel it. The whole
// remaining escrow goes back to the owner.
Built cancel(const Ledger& ledger, const Intent::Cancel& c) {
    u128 order_id = c.order_id;
    const Order* order = open_order(ledger, order_id);
    if (order == nullptr) return Refusal::NoOpenOrder;
    std::optional<u128> player = parse_player_id(c.player);
    if (!player) return Refusal::UnknownPlayer;
    if (*player != order->owner) return Refusal::NotYourOrder;
    // An empty escrow still gives the entry, with both amounts 0: applying it closes the order.
    i128 escrow = balance_of(ledger, kEscrow, order_id, order->give);
    EntryList list(ledger);
    Entry& e = list.add(EntryKind::CancelOrder);
    e.deltas.push_back(make_delta(kEscrow, order_id, order->give, -escrow));
    e.deltas.push_back(make_delta(kPlayer, order->owner, order->give, escrow));
    e.aux = make_aux(order_id, order->give, order->want, order->price);
    return list.take();
}

// K mint (sign +1) and burn (sign -1): nether stars move between the player and the treasury
// backing, K is credited or debited alike. units is milli already; 0 is left to the ledger.
Built k_move(const Ledger& ledger, const std::string& player_text, std::uint64_t units, EntryKind kind) {
    std::optional<u128> player = parse_player_id(player_text);
    if (!player) return Refusal::UnknownPlayer;
    i128 u = kind == EntryKind::KMint ? static_cast<i128>(units) : -static_cast<i128>(units);
    EntryList list(ledger);
    Entry& e = list.add(kind);
    e.deltas.push_back(make_delta(kPlayer, *player, kDiaAsset, -u));
    e.deltas.push_back(make_delta(kTreasury, kTreasuryBacking, kDiaAsset, u));
    e.deltas.push_back(make_delta(kPlayer, *player, kKAsset, u));
    return list.take();
}

Built attest(const Ledger& ledger, const Intent::Attest& a) {
    // Only the four text lengths count toward `kFactMaxBytes`; the tick is not included.
    std::size_t total = a.ns.size() + a.kind.size() + a.subject.size() + a.value.size();
    if (total > kFactMaxBytes) return Refusal::FactTooLong;
    EntryList list(ledger);
    Entry& e = list.add(EntryKind::Attest);
    e.fact = Fact{a.ns, a.kind, a.subject, a.value, Tick::number(a.tick)};
    return list.take();
}

}  // namespace

// The intent's variant alternative picks the builder at compile time. Alternatives not listed fall
// to the empty list, so a new alternative that needs entries must be added here.
OrRefusal<std::vector<Entry>> build_entries(const Ledger& ledger, const Intent& intent, const Fees& fees) {
    return std::visit(
        [&](const auto& r) -> Built {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, Intent::Deposit>) {
                return item_moves(ledger, r, EntryKind::Deposit);
            } else if constexpr (std::is_same_v<T, Intent::Redeem>) {
                return item_moves(ledger, r, EntryKind::Redeem);
            } else if constexpr (std::is_same_v<T, Intent::Pay>) {
                return pay(ledger, r);
            } else if constexpr (std::is_same_v<T, Intent::Offer>) {
                return offer(ledger, r);
            } else if constexpr (std::is_same_v<T, Intent::Fill>) {
                return fill(ledger, r, fees);
            } else if constexpr (std::is_same_v<T, Intent::Cancel>) {
                return cancel(ledger, r);
            } else if constexpr (std::is_same_v<T, Intent::KMint>) {
                return k_move(ledger, r.player, r.units, EntryKind::KMint);
            } else if constexpr (std::is_same_v<T, Intent::KBurn>) {
                return k_move(ledger, r.player, r.units, EntryKind::KBurn);
            } else if constexpr (std::is_same_v<T, Intent::Attest>) {
                return attest(ledger, r);
            } else {
                // Taint, Balance, Orders: answered by the handler, no entries.
                return Entries{};
            }
        },
        intent.v);
}

}  // namespace harlune
