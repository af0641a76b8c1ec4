#pragma once
#include <string_view>

namespace harlune {

// The three item ids with a role of their own in the ledger.
inline constexpr std::string_view kDiaAsset = "minecraft:nether_star";
inline constexpr std::string_view kNscAsset = "minecraft:netherite_scrap";
inline constexpr std::string_view kKAsset = "harlune:k";

}  // namespace harlune
