/*
 * Translates between the three asset codes and their item ids in both directions, by exact byte
 * comparison; asset_to_json writes a known id as its small number and any other id as text.
 */
#include "core/records/asset_code.hpp"

namespace harlune {

std::optional<std::string_view> asset_item_id(AssetCode code) {
    switch (code) {
        case kAssetDia:
            return kDiaAsset;
        case kAssetNsc:
            return kNscAsset;
        case kAssetKc:
            return kKAsset;
        default:
            return std::nullopt;
    }
}

std::optional<AssetCode> asset_code_of(std::string_view item_id) {
    if (item_id == kDiaAsset) return kAssetDia;
    if (item_id == kNscAsset) return kAssetNsc;
    if (item_id == kKAsset) return kAssetKc;
    return std::nullopt;
}

JsonValue asset_to_json(std::string_view item_id) {
    if (std::optional<AssetCode> code = asset_code_of(item_id)) return JsonValue(std::uint64_t{*code});
    return JsonValue(item_id);
}

}  // namespace harlune
