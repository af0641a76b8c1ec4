#pragma once
// The item ids of the three assets with a role of their own: the nether star backs the K token and has a
// daily deposit cap, as does netherite scrap. Records, the ledger and the intent handler all name them.

#include <cstdint>
#include <string_view>

namespace harlune {

inline constexpr std::string_view kDiaAsset = "minecraft:nether_star";
inline constexpr std::string_view kNscAsset = "minecraft:netherite_scrap";
inline constexpr std::string_view kKAsset = "harlune:k";

// Amounts are kept in milli-units: one item is this many milli. Prices are milli per item on the same scale.
inline constexpr std::uint64_t kMilliPerItem = 1000;

}  // namespace harlune
