#pragma once
// The storage behind Ledger::balances, kept apart from the ledger's rules: it knows classes, owners and
// asset texts only as keys, and ledger_apply alone decides what they hold. No lock of its own; it lives
// behind the engine lock with the rest of the ledger.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/util/huge_page_allocator.hpp"
#include "core/util/int128.hpp"

namespace harlune {

struct BalanceKey;

// The ledger's balances: u64 milli per (cls, owner, asset). A key once written stays, also at 0.
//
// Stored as a flat open-addressing hash table over interned asset texts, so that a lookup costs
// one or two cache misses however many keys there are; replay and the intent handler look up
// every delta. Iteration is in no particular order; sorted() gives the keys in BalanceKey order.
class BalanceTable {
  public:
    using AssetId = std::uint32_t;
    static constexpr AssetId kNoAsset = UINT32_MAX;
    static constexpr std::size_t npos = SIZE_MAX;

    BalanceTable();

    // The interned id of an asset text; kNoAsset when no key ever named it.
    AssetId find_asset(std::string_view asset) const;
    AssetId intern_asset(std::string_view asset);
    const std::string& asset_name(AssetId id) const { return assets_[id]; }

    // Starts loading the key's slot into the cache; replay issues these for all of an entry's
    // deltas first, so that their cache misses overlap instead of queueing.
    void prefetch(std::uint8_t cls, u128 owner, AssetId asset) const {
        if (asset != kNoAsset) __builtin_prefetch(&slots_[slot_of(cls, owner, asset)]);
    }

    // The slot holding the key, or npos. Slots stay valid until the next insert.
    std::size_t find(std::uint8_t cls, u128 owner, AssetId asset) const;
    std::uint64_t value_at(std::size_t slot) const { return slots_[slot].value; }
    void set_at(std::size_t slot, std::uint64_t value) { slots_[slot].value = value; }
    // Inserts a key that is not in the table.
    void insert_new(std::uint8_t cls, u128 owner, AssetId asset, std::uint64_t value);
    // Removes a key that is in the table (an insert taken back); later keys of its probe run
    // move up, so every other key stays findable.
    void erase(std::uint8_t cls, u128 owner, AssetId asset);

    // The balance of a key; 0 when absent.
    std::uint64_t get(std::uint8_t cls, u128 owner, std::string_view asset) const;
    bool contains(const BalanceKey& key) const;
    // Writes a balance, inserting the key when absent.
    void set(const BalanceKey& key, std::uint64_t value);
    std::size_t size() const { return size_; }

    // Calls f(cls, owner, asset id, value) for every key, in no particular order.
    template <class F>
    void for_each(F&& f) const {
        for (const Slot& s : slots_) {
            if (s.used) f(s.cls, s.owner, s.asset, s.value);
        }
    }
    std::size_t asset_count() const { return assets_.size(); }

    // Every key and balance, ordered by cls, owner, then asset bytes.
    std::vector<std::pair<BalanceKey, std::uint64_t>> sorted() const;

    // Same keys with the same balances.
    friend bool operator==(const BalanceTable& a, const BalanceTable& b);

  private:
    struct Slot {
        u128 owner = 0;
        std::uint64_t value = 0;
        AssetId asset = 0;
        std::uint8_t cls = 0;
        bool used = false;
    };
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };

    std::size_t slot_of(std::uint8_t cls, u128 owner, AssetId asset) const;
    void grow();

    std::vector<Slot, HugePageAllocator<Slot>> slots_;  // capacity is a power of two; at most 3/4 used
    std::size_t size_ = 0;
    std::uint64_t seed_;  // per process, so that ids chosen by players cannot aim at one bucket
    std::vector<std::string> assets_;
    std::unordered_map<std::string, AssetId, TextHash, std::equal_to<>> asset_ids_;
};

}  // namespace harlune
