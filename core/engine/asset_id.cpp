/*
 * Checks the item and asset ids that requests name, and maps an intent's numeric asset code to an
 * id. `intent_asset` prefers the explicit item text and passes it through `check_asset_id`, which
 * accepts the K token before `check_item_id` can refuse it. Without item text, it falls back to
 * `asset_code_id`.
 */
#include "core/engine/asset_id.hpp"

#include <array>

#include "core/records/assets.hpp"

namespace harlune {

namespace {

// The UTF-8 forms of the characters with the Unicode White_Space property. The text is matched
// byte-wise, so a text that is not valid UTF-8 cannot make the scan read out of bounds.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

bool has_white_space(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The ASCII space and the controls tab through carriage return (0x09 to 0x0D) count as
        // white space. Other bytes below 0x80 cannot start a multi-byte form, so the table is
        // skipped for them.
        if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return true;
        if (c < 0x80) continue;
        for (std::string_view w : kWideSpaces) {
            // `substr` clamps at the end of the text, so a form that would run past the end
            // compares shorter and fails.
            if (text.substr(i, w.size()) == w) return true;
        }
    }
    return false;
}

}  // namespace

OrRefusal<std::string> check_item_id(std::string_view text) {
    if (text.size() > kItemIdMaxBytes || text.find(':') == std::string_view::npos || has_white_space(text) ||
        text == kKAsset) {
        return Refusal::InvalidAsset;
    }
    return std::string(text);
}

OrRefusal<std::string> check_asset_id(std::string_view text) {
    if (text == kKAsset) return std::string(text);
    return check_item_id(text);
}

std::optional<std::string_view> asset_code_id(std::uint8_t code) {
    switch (code) {
        case 0:
            return kDiaAsset;
        case 1:
            return kNscAsset;
        case 2:
            return kKAsset;
        default:
            return std::nullopt;
    }
}

OrRefusal<std::string> intent_asset(const std::optional<std::string>& item, std::uint8_t code) {
    if (item) return check_asset_id(*item);
    if (auto id = asset_code_id(code)) return std::string(*id);
    return Refusal::InvalidAsset;
}

}  // namespace harlune
