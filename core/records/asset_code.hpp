#pragma once
// The numbers of the three assets that have a role of their own. Every other item id has no code and
// travels as its id text.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json/json_value.hpp"
#include "core/records/assets.hpp"

namespace harlune {

using AssetCode = std::uint8_t;

inline constexpr AssetCode kAssetDia = 0;  // kDiaAsset, "minecraft:nether_star"
inline constexpr AssetCode kAssetNsc = 1;  // kNscAsset, "minecraft:netherite_scrap"
inline constexpr AssetCode kAssetKc = 2;   // kKAsset, "harlune:k", the K token

// The item id of a code; none above 2.
std::optional<std::string_view> asset_item_id(AssetCode code);

// The code of an item id, compared byte for byte (case matters); none for every other text.
std::optional<AssetCode> asset_code_of(std::string_view item_id);

// A JSON number (0, 1, 2) for an item id with a code, else a JSON string holding a copy of the id.
JsonValue asset_to_json(std::string_view item_id);

}  // namespace harlune
