/*
 * Stores balances in a linear-probing hash table keyed by (cls, owner, interned asset id).
 * intern_asset assigns dense ids that are kept both in assets_ and in asset_ids_, and find_asset
 * only reads them. slot_of seeds and mixes a key into a power-of-two table. find, insert_new and
 * erase probe forward from that home slot. grow doubles capacity before the load would pass 3/4,
 * and erase shifts later keys back so that no probe run is cut short.
 */
#include "core/ledger/balance_table.hpp"

#include <algorithm>
#include <cstdlib>
#include <random>

#include "core/ledger/ledger.hpp"

namespace harlune {

namespace {

// The seed is drawn once per process, on first use, by joining two random_device draws into 64
// bits; static initialisation makes the first call thread-safe.
std::uint64_t process_seed() {
    static const std::uint64_t seed = [] {
        std::random_device rd;
        return (static_cast<std::uint64_t>(rd()) << 32) | rd();
    }();
    return seed;
}

std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 31;
    h *= 0x7fb5d329728ea185ULL;
    h ^= h >> 27;
    h *= 0x81dadef4bc2dd44dULL;
    h ^= h >> 33;
    return h;
}

}  // namespace

// 1024 is a power of two, which the masking in slot_of, find and erase depends on.
BalanceTable::BalanceTable() : slots_(1024), seed_(process_seed()) {}

BalanceTable::AssetId BalanceTable::find_asset(std::string_view asset) const {
    // A world trades few item kinds; comparing a handful of texts beats hashing one.
    if (assets_.size() <= 8) {
        // Both lookup paths give the same id, because intern_asset fills assets_ and asset_ids_
        // together.
        for (std::size_t i = 0; i < assets_.size(); ++i) {
            if (assets_[i] == asset) return static_cast<AssetId>(i);
        }
        return kNoAsset;
    }
    // TextHash and equal_to<> make this a heterogeneous lookup, so no std::string is built for the
    // probe.
    auto it = asset_ids_.find(asset);
    return it == asset_ids_.end() ? kNoAsset : it->second;
}

BalanceTable::AssetId BalanceTable::intern_asset(std::string_view asset) {
    auto it = asset_ids_.find(asset);
    if (it != asset_ids_.end()) return it->second;
    // Asset texts come from entries; four billion distinct ones cannot fit in memory anyway.
    const auto id = static_cast<AssetId>(assets_.size());
    assets_.emplace_back(asset);
    asset_ids_.emplace(std::string(asset), id);
    return id;
}

std::size_t BalanceTable::slot_of(std::uint8_t cls, u128 owner, AssetId asset) const {
    const auto lo = static_cast<std::uint64_t>(owner);
    const auto hi = static_cast<std::uint64_t>(owner >> 64);
    // hi, the asset id and cls are mixed first, then combined with lo and the seed and mixed
    // again; asset << 8 | cls keeps the 8-bit class in the low byte, apart from the id.
    const std::uint64_t h = mix(seed_ ^ lo ^ mix(hi ^ (static_cast<std::uint64_t>(asset) << 8 | cls)));
    return static_cast<std::size_t>(h) & (slots_.size() - 1);
}

std::size_t BalanceTable::find(std::uint8_t cls, u128 owner, AssetId asset) const {
    const std::size_t mask = slots_.size() - 1;
    // The loop always ends, because the load limit leaves at least one unused slot to stop on.
    for (std::size_t i = slot_of(cls, owner, asset);; i = (i + 1) & mask) {
        const Slot& s = slots_[i];
        if (!s.used) return npos;
        if (s.owner == owner && s.asset == asset && s.cls == cls) return i;
    }
}

void BalanceTable::insert_new(std::uint8_t cls, u128 owner, AssetId asset, std::uint64_t value) {
    // With 1024 slots, a size_ of 767 gives 768 × 4 = 3072, which is not above 3072, so there is
    // no growth; a size_ of 768 gives 3076 and grows first. The mask is read only after this check
    // because grow changes the size.
    if ((size_ + 1) * 4 > slots_.size() * 3) grow();
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = slot_of(cls, owner, asset);
    while (slots_[i].used) i = (i + 1) & mask;
    slots_[i] = Slot{owner, value, asset, cls, true};
    ++size_;
}

void BalanceTable::erase(std::uint8_t cls, u128 owner, AssetId asset) {
    std::size_t hole = find(cls, owner, asset);
    if (hole == npos) std::abort();  // only keys this table holds are taken back
    const std::size_t mask = slots_.size() - 1;
    // Backward shift: a key further along the run moves into the hole unless its home slot lies
    // cyclically in (hole, i], where it would no longer be reachable from its home.
    for (std::size_t i = (hole + 1) & mask; slots_[i].used; i = (i + 1) & mask) {
        const std::size_t home = slot_of(slots_[i].cls, slots_[i].owner, slots_[i].asset);
        // Wrapped example with mask 1023: hole 1020 and i 2. A key at i with home 1022 stays put.
        // A key with home 1019 moves into the hole, since 1019 is neither above 1020 nor at most
        // 2.
        const bool home_after_hole = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
        if (home_after_hole) continue;
        slots_[hole] = slots_[i];
        hole = i;
    }
    // The last hole is cleared to an unused slot, which ends the probe runs that passed through
    // it.
    slots_[hole] = Slot{};
    --size_;
}

void BalanceTable::grow() {
    // After the swap, old holds the previous slots. size_ restarts because insert_new counts each
    // key again under the new mask. The keys fill at most 3/8 of the new table, so insert_new
    // cannot grow it again. Slot indices from find are invalid afterwards.
    std::vector<Slot, HugePageAllocator<Slot>> old(slots_.size() * 2);
    old.swap(slots_);
    size_ = 0;
    for (const Slot& s : old) {
        if (s.used) insert_new(s.cls, s.owner, s.asset, s.value);
    }
}

std::uint64_t BalanceTable::get(std::uint8_t cls, u128 owner, std::string_view asset) const {
    const AssetId id = find_asset(asset);
    // get never interns, so asking about an unknown asset returns 0 and leaves the table
    // unchanged.
    if (id == kNoAsset) return 0;
    const std::size_t slot = find(cls, owner, id);
    return slot == npos ? 0 : slots_[slot].value;
}

bool BalanceTable::contains(const BalanceKey& key) const {
    const AssetId id = find_asset(key.asset);
    return id != kNoAsset && find(key.cls, key.owner, id) != npos;
}

void BalanceTable::set(const BalanceKey& key, std::uint64_t value) {
    const AssetId id = intern_asset(key.asset);
    const std::size_t slot = find(key.cls, key.owner, id);
    if (slot != npos) {
        slots_[slot].value = value;
    } else {
        insert_new(key.cls, key.owner, id, value);
    }
}

std::vector<std::pair<BalanceKey, std::uint64_t>> BalanceTable::sorted() const {
    std::vector<std::pair<BalanceKey, std::uint64_t>> out;
    out.reserve(size_);
    for_each([&](std::uint8_t cls, u128 owner, AssetId asset, std::uint64_t value) {
        // The asset text is copied out of assets_, so sorting compares bytes and not ids.
        out.emplace_back(BalanceKey{cls, owner, assets_[asset]}, value);
    });
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return BalanceKeyLess{}(a.first, b.first); });
    return out;
}

bool operator==(const BalanceTable& a, const BalanceTable& b) {
    // Equal sizes, plus every key of a found in b with the same value, give equal key sets because
    // keys are unique within each table.
    if (a.size_ != b.size_) return false;
    bool same = true;
    a.for_each([&](std::uint8_t cls, u128 owner, BalanceTable::AssetId asset, std::uint64_t value) {
        if (!same) return;
        // The match is made by asset text, because the two tables may have interned their assets
        // in different orders.
        const BalanceTable::AssetId other = b.find_asset(a.assets_[asset]);
        const std::size_t slot =
            other == BalanceTable::kNoAsset ? BalanceTable::npos : b.find(cls, owner, other);
        same = slot != BalanceTable::npos && b.slots_[slot].value == value;
    });
    return same;
}

}  // namespace harlune
