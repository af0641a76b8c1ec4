#include "core/ledger/ledger_apply.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "core/ledger/entry_kind.hpp"
#include "core/ledger/fact_root.hpp"
#include "core/ledger/reject_reason.hpp"
#include "core/records/assets.hpp"

namespace harlune {

namespace {

constexpr i128 kU64Max = static_cast<i128>(UINT64_MAX);
constexpr std::uint8_t kPlayer = code(BalanceClass::Player);
constexpr std::uint8_t kEscrow = code(BalanceClass::Escrow);
constexpr std::uint8_t kTreasury = code(BalanceClass::Treasury);
constexpr std::uint8_t kVault = code(BalanceClass::Vault);

constexpr std::uint8_t kShape = code(RejectReason::Shape);
constexpr std::uint8_t kRange = code(RejectReason::Range);
constexpr std::uint8_t kNoOrder = code(RejectReason::NoOrder);
// Internal: the rule passed and the entry goes on to commit.
constexpr std::uint8_t kPass = kApplied;

bool in_u64(i128 v) {
    return v >= 0 && v <= kU64Max;
}

// The changes of one ledger_apply call, held back until every check has passed.
class Pending {
  public:
    explicit Pending(Ledger& ledger) : ledger_(ledger) {}

    // Credits `amt` to the key, on top of what this entry staged for it before; false when
    // the new balance leaves the u64 range. A key named twice is applied step by step, so a
    // step that would overdraw fails even when the net change is zero.
    bool stage_credit(std::uint8_t cls, u128 owner, const std::string& asset, i128 amt) {
        BalanceTable& table = ledger_.balances;
        const BalanceTable::AssetId id = asset_id(asset);
        Slot* slot = nullptr;
        for (std::size_t i = 0; i < used_; ++i) {
            Slot& s = slots_[i];
            // One text has one id; a text no key ever named has none, so compare those by text.
            if (s.cls == cls && s.owner == owner && s.asset_id == id &&
                (id != BalanceTable::kNoAsset || *s.asset == asset)) {
                slot = &s;
                break;
            }
        }
        i128 base;
        if (slot != nullptr) {
            base = slot->value;
        } else {
            // At most four credits per entry (a fill); more is a bug in the kind rules.
            if (used_ == slots_.size()) std::abort();
            slot = &slots_[used_++];
            slot->cls = cls;
            slot->owner = owner;
            slot->asset = &asset;
            slot->asset_id = id;
            slot->table_slot = id == BalanceTable::kNoAsset ? BalanceTable::npos : table.find(cls, owner, id);
            base = slot->table_slot == BalanceTable::npos ? 0 : table.value_at(slot->table_slot);
        }
        // Both terms lie within +-(2^64 - 1), so the signed 128-bit sum is exact.
        const i128 next = base + amt;
        if (!in_u64(next)) return false;
        slot->value = static_cast<std::uint64_t>(next);
        return true;
    }

    // Looks up the asset ids of the entry's first deltas once and starts loading their balance
    // slots, so that the cache misses of a fill's four keys overlap instead of queueing.
    void prepare(const LedgerEntry& e) {
        const BalanceTable& table = ledger_.balances;
        known_ = std::min(e.deltas.size(), known_names_.size());
        for (std::size_t i = 0; i < known_; ++i) {
            const LedgerDelta& d = e.deltas[i];
            known_names_[i] = &d.asset;
            known_ids_[i] = table.find_asset(d.asset);
            table.prefetch(d.cls, d.owner, known_ids_[i]);
        }
    }

    void insert_order(u128 id, Order order) {
        order_change_ = OrderChange::Insert;
        new_order_id_ = id;
        new_order_ = std::move(order);
    }
    void close_order(Ledger::OrderBook::iterator it) {
        order_change_ = OrderChange::Close;
        closed_order_ = it;
    }

    std::uint64_t dia_vault_milli;
    std::uint64_t kc_supply_milli;
    Hash32 facts_root;

    void load_counters() {
        dia_vault_milli = ledger_.dia_vault_milli;
        kc_supply_milli = ledger_.kc_supply_milli;
        facts_root = ledger_.facts_root;
    }

    // Writes everything staged; reached only when every check passed. Existing keys first:
    // inserting may move the table's slots.
    void commit(LedgerUndo* undo) {
        BalanceTable& table = ledger_.balances;
        if (undo != nullptr) {
            undo->entries.push_back({ledger_.dia_vault_milli, ledger_.kc_supply_milli, ledger_.seq,
                                     ledger_.facts_root, new_order_id_,
                                     static_cast<LedgerUndo::Counters::OrderChange>(order_change_)});
            if (order_change_ == OrderChange::Close) undo->entries.back().order_id = closed_order_->first;
        }
        for (std::size_t i = 0; i < used_; ++i) {
            if (slots_[i].table_slot == BalanceTable::npos) continue;
            if (undo != nullptr) {
                undo->balances.push_back({slots_[i].cls, slots_[i].owner, slots_[i].asset_id,
                                          table.value_at(slots_[i].table_slot), false});
            }
            table.set_at(slots_[i].table_slot, slots_[i].value);
        }
        for (std::size_t i = 0; i < used_; ++i) {
            const Slot& s = slots_[i];
            if (s.table_slot != BalanceTable::npos) continue;
            const BalanceTable::AssetId id =
                s.asset_id != BalanceTable::kNoAsset ? s.asset_id : table.intern_asset(*s.asset);
            table.insert_new(s.cls, s.owner, id, s.value);
            if (undo != nullptr) undo->balances.push_back({s.cls, s.owner, id, 0, true});
        }
        if (order_change_ == OrderChange::Insert) {
            ledger_.order_book.emplace(new_order_id_, std::move(new_order_));
        } else if (order_change_ == OrderChange::Close) {
            closed_order_->second.open = false;
        }
        ledger_.dia_vault_milli = dia_vault_milli;
        ledger_.kc_supply_milli = kc_supply_milli;
        ledger_.facts_root = facts_root;
        ledger_.seq += 1;
    }

  private:
    // The id of an asset text; every text staged is one of the entry's own delta texts.
    BalanceTable::AssetId asset_id(const std::string& asset) const {
        for (std::size_t i = 0; i < known_; ++i) {
            if (known_names_[i] == &asset) return known_ids_[i];
        }
        return ledger_.balances.find_asset(asset);
    }

    struct Slot {
        std::uint8_t cls;
        u128 owner;
        const std::string* asset;        // borrowed from the entry, which outlives this object
        BalanceTable::AssetId asset_id;  // kNoAsset for a text no key has named yet
        std::size_t table_slot;          // npos when the key is new
        std::uint64_t value;
    };
    enum class OrderChange { None, Insert, Close };

    Ledger& ledger_;
    std::array<const std::string*, 4> known_names_{};
    std::array<BalanceTable::AssetId, 4> known_ids_{};
    std::size_t known_ = 0;
    std::array<Slot, 5> slots_;
    std::size_t used_ = 0;
    OrderChange order_change_ = OrderChange::None;
    u128 new_order_id_ = 0;
    Order new_order_;
    Ledger::OrderBook::iterator closed_order_;
};

bool stage(Pending& p, const LedgerDelta& d) {
    return p.stage_credit(d.cls, d.owner, d.asset, d.amt);
}

// The open order `id` with exactly these terms, or end().
Ledger::OrderBook::iterator find_open_order(Ledger& ledger, u128 id, u128 owner, const std::string& give,
                                            const std::string& want, std::uint64_t price) {
    auto it = ledger.order_book.find(id);
    if (it == ledger.order_book.end()) return it;
    const Order& o = it->second;
    if (!o.open || o.owner != owner || o.give != give || o.want != want || o.price != price) {
        return ledger.order_book.end();
    }
    return it;
}

bool has_order_terms(const LedgerEntry& e) {
    return e.order_id && e.price && e.give && e.want;
}

// Deposit (1) and redeem (2): whole items of a player, mirrored in the vault.
std::uint8_t apply_deposit_redeem(Pending& p, const LedgerEntry& e, bool deposit) {
    if (e.deltas.size() != 1) return kShape;
    const LedgerDelta& d0 = e.deltas[0];
    const i128 v = deposit ? d0.amt : -d0.amt;
    if (v < 1 || d0.cls != kPlayer || d0.asset == kKAsset) return kShape;
    if (v % 1000 != 0) return code(RejectReason::WholeItems);
    if (!stage(p, d0) || !p.stage_credit(kVault, 0, d0.asset, d0.amt)) return kRange;
    if (d0.asset == kDiaAsset) {
        const i128 vault = static_cast<i128>(p.dia_vault_milli) + d0.amt;
        if (!in_u64(vault)) return kRange;
        p.dia_vault_milli = static_cast<std::uint64_t>(vault);
    }
    return kPass;
}

std::uint8_t apply_transfer(Pending& p, const LedgerEntry& e) {
    if (e.deltas.size() != 2) return kShape;
    const LedgerDelta& d0 = e.deltas[0];
    const LedgerDelta& d1 = e.deltas[1];
    if (d0.cls != kPlayer || (d1.cls != kPlayer && d1.cls != kTreasury) || d0.asset != d1.asset ||
        d1.amt < 1 || d0.amt != -d1.amt) {
        return kShape;
    }
    if (!stage(p, d0) || !stage(p, d1)) return kRange;
    return kPass;
}

std::uint8_t apply_post_order(Ledger& ledger, Pending& p, const LedgerEntry& e) {
    if (e.deltas.size() != 2 || !has_order_terms(e)) return kShape;
    const LedgerDelta& d0 = e.deltas[0];
    const LedgerDelta& d1 = e.deltas[1];
    if (d0.cls != kPlayer || d1.cls != kEscrow || d1.owner != *e.order_id || *e.give == *e.want ||
        d0.asset != *e.give || d1.asset != *e.give || d1.amt < 1 || *e.price == 0 || d0.amt != -d1.amt) {
        return kShape;
    }
    if (ledger.order_book.contains(*e.order_id)) return code(RejectReason::OrderExists);
    if (!stage(p, d0) || !stage(p, d1)) return kRange;
    p.insert_order(*e.order_id, Order{d0.owner, *e.give, *e.want, *e.price, true});
    return kPass;
}

std::uint8_t apply_cancel_order(Ledger& ledger, Pending& p, const LedgerEntry& e) {
    if (e.deltas.size() != 2 || !has_order_terms(e)) return kShape;
    const LedgerDelta& d0 = e.deltas[0];
    const LedgerDelta& d1 = e.deltas[1];
    if (d0.cls != kEscrow || d0.owner != *e.order_id || d1.cls != kPlayer || d0.asset != *e.give ||
        d1.asset != *e.give || d0.amt != -d1.amt) {
        return kShape;
    }
    auto order = find_open_order(ledger, *e.order_id, d1.owner, *e.give, *e.want, *e.price);
    if (order == ledger.order_book.end()) return kNoOrder;
    const i128 escrow = balance_of(ledger, kEscrow, *e.order_id, *e.give);
    if (d0.amt != -escrow) return code(RejectReason::EscrowLeft);
    if (!stage(p, d0) || !stage(p, d1)) return kRange;
    p.close_order(order);
    return kPass;
}

std::uint8_t apply_fill(Ledger& ledger, Pending& p, const LedgerEntry& e) {
    if (e.deltas.size() != 4 || !has_order_terms(e)) return kShape;
    const LedgerDelta& d0 = e.deltas[0];  // escrow pays out the give asset
    const LedgerDelta& d1 = e.deltas[1];  // taker receives it
    const LedgerDelta& d2 = e.deltas[2];  // taker pays the want asset
    const LedgerDelta& d3 = e.deltas[3];  // maker receives it
    const i128 q = -d0.amt;
    const i128 pay = d3.amt;
    if (q < 1 || pay < 1 || d0.cls != kEscrow || d0.owner != *e.order_id || d0.asset != *e.give ||
        d1.cls != kPlayer || d1.asset != *e.give || d1.amt != q || d2.cls != kPlayer ||
        d2.owner != d1.owner || d2.asset != *e.want || d2.amt != -pay || d3.cls != kPlayer ||
        d3.asset != *e.want) {
        return kShape;
    }
    if (find_open_order(ledger, *e.order_id, d3.owner, *e.give, *e.want, *e.price) ==
        ledger.order_book.end()) {
        return kNoOrder;
    }
    // q and price are below 2^64, so q x price is below 2^128 and exact in u128.
    if (static_cast<u128>(pay) * kMilliPerItem != static_cast<u128>(q) * *e.price)
        return code(RejectReason::PriceExact);
    if (!stage(p, d0) || !stage(p, d1) || !stage(p, d2) || !stage(p, d3)) return kRange;
    return kPass;
}

std::uint8_t apply_attest(Pending& p, const LedgerEntry& e) {
    if (!e.deltas.empty() || !e.fact_hash) return kShape;
    p.facts_root = fold_fact_root(p.facts_root, *e.fact_hash);
    return kPass;
}

// K mint (10) and burn (11): K against nether stars moved between a player and treasury (4, 0).
std::uint8_t apply_k(Pending& p, const LedgerEntry& e, bool mint) {
    if (e.deltas.size() != 3) return kShape;
    const LedgerDelta& d0 = e.deltas[0];
    const LedgerDelta& d1 = e.deltas[1];
    const LedgerDelta& d2 = e.deltas[2];
    if (d0.cls != kPlayer || d0.asset != kDiaAsset || d1.cls != kTreasury || d1.owner != 0 ||
        d1.asset != kDiaAsset || d2.cls != kPlayer || d2.owner != d0.owner || d2.asset != kKAsset) {
        return kShape;
    }
    i128 supply_change;
    if (mint) {
        const i128 u = d2.amt;
        if (u < 1 || d0.amt != -u || d1.amt != u) return kShape;
        supply_change = u;
    } else {
        const i128 w = d0.amt;
        if (w < 1 || d1.amt != -w || d2.amt != -w) return kShape;
        supply_change = -w;
    }
    if (!stage(p, d0) || !stage(p, d1) || !stage(p, d2)) return kRange;
    const i128 supply = static_cast<i128>(p.kc_supply_milli) + supply_change;
    if (!in_u64(supply)) return kRange;
    p.kc_supply_milli = static_cast<std::uint64_t>(supply);
    return kPass;
}

}  // namespace

void ledger_prefetch(const Ledger& ledger, const LedgerEntry& e) {
    for (const LedgerDelta& d : e.deltas) {
        ledger.balances.prefetch(d.cls, d.owner, ledger.balances.find_asset(d.asset));
    }
}

std::uint8_t ledger_apply(Ledger& ledger, const LedgerEntry& e, LedgerUndo* undo) {
    if (e.seq != ledger.seq + 1) return code(RejectReason::Seq);
    const bool order_kind = e.kind == code(EntryKind::PostOrder) || e.kind == code(EntryKind::CancelOrder) ||
                            e.kind == code(EntryKind::Fill);
    if (!order_kind && (e.order_id || e.price || e.give || e.want)) return kShape;
    if (e.kind != code(EntryKind::Attest) && e.fact_hash) return kShape;
    for (const LedgerDelta& d : e.deltas) {
        if (d.amt < -kU64Max || d.amt > kU64Max) return kRange;
    }

    Pending p(ledger);
    p.prepare(e);
    p.load_counters();
    std::uint8_t r;
    switch (static_cast<EntryKind>(e.kind)) {
        case EntryKind::Deposit:
            r = apply_deposit_redeem(p, e, true);
            break;
        case EntryKind::Redeem:
            r = apply_deposit_redeem(p, e, false);
            break;
        case EntryKind::Transfer:
            r = apply_transfer(p, e);
            break;
        case EntryKind::PostOrder:
            r = apply_post_order(ledger, p, e);
            break;
        case EntryKind::CancelOrder:
            r = apply_cancel_order(ledger, p, e);
            break;
        case EntryKind::Fill:
            r = apply_fill(ledger, p, e);
            break;
        case EntryKind::Attest:
            r = apply_attest(p, e);
            break;
        case EntryKind::KMint:
            r = apply_k(p, e, true);
            break;
        case EntryKind::KBurn:
            r = apply_k(p, e, false);
            break;
        default:
            return code(RejectReason::Kind);  // 7, 8 and every code outside 1..11
    }
    if (r != kPass) return r;
    p.commit(undo);
    return kApplied;
}

void ledger_undo(Ledger& ledger, LedgerUndo& undo, LedgerUndo::Mark to) {
    BalanceTable& table = ledger.balances;
    // Balances newest first: a key inserted and then changed by a later entry is set back before it
    // is removed.
    for (std::size_t i = undo.balances.size(); i > to.balances; --i) {
        const LedgerUndo::Balance& b = undo.balances[i - 1];
        if (b.inserted) {
            table.erase(b.cls, b.owner, b.asset);
        } else {
            table.set_at(table.find(b.cls, b.owner, b.asset), b.before);
        }
    }
    for (std::size_t i = undo.entries.size(); i > to.entries; --i) {
        const LedgerUndo::Counters& c = undo.entries[i - 1];
        if (c.order == LedgerUndo::Counters::OrderChange::Insert) {
            ledger.order_book.erase(c.order_id);
        } else if (c.order == LedgerUndo::Counters::OrderChange::Close) {
            ledger.order_book.at(c.order_id).open = true;
        }
        ledger.dia_vault_milli = c.dia_vault_milli;
        ledger.kc_supply_milli = c.kc_supply_milli;
        ledger.seq = c.seq;
        ledger.facts_root = c.facts_root;
    }
    undo.balances.resize(to.balances);
    undo.entries.resize(to.entries);
}

}  // namespace harlune
