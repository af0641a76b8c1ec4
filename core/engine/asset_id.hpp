#pragma once
// Item and asset ids named by requests.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/engine/refusal.hpp"

namespace harlune {

// Longest item id a request may name, in bytes.
inline constexpr std::size_t kItemIdMaxBytes = 96;

// An item id a player may hand in or take out: at most 96 bytes, holding ":", holding no Unicode
// white space, and not the K token "harlune:k" (which only the mint creates). A copy of the text,
// else InvalidAsset.
OrRefusal<std::string> check_item_id(std::string_view text);

// Any asset a request may move: the K token, or an item id that passes check_item_id.
OrRefusal<std::string> check_asset_id(std::string_view text);

// The id of an intent's asset code: 0 the nether star, 1 the netherite scrap, 2 the K token;
// none above 2.
std::optional<std::string_view> asset_code_id(std::uint8_t code);

// The asset of an intent member pair: the item text when given (through check_asset_id), else
// the id of the asset code; InvalidAsset when either fails.
OrRefusal<std::string> intent_asset(const std::optional<std::string>& item, std::uint8_t code);

}  // namespace harlune
