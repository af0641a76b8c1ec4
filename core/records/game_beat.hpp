#pragma once
// The game's heartbeat file "mc_status.json".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_result.hpp"

namespace harlune {

struct GameBeat {
    std::string mode;                      // the game's mode text
    std::optional<std::uint32_t> players;  // players online; none when absent or null
    std::uint64_t ts = 0;                  // Unix seconds of the game's last write

    bool operator==(const GameBeat&) const = default;
};

// Reads the whole heartbeat text by the common reading rules: object, or 3-element array (mode,
// players or null, ts). Errors carry their position. Pure.
JsonResult<GameBeat> game_beat_from_json(std::string_view text);

}  // namespace harlune
