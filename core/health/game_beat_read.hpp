#pragma once
// The game's heartbeat file "mc_status.json", beside the game outbox.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/health/status.hpp"

namespace harlune {

inline constexpr std::uint64_t kHeartbeatFreshSecs = 15;
// A heartbeat file larger than this is not a heartbeat; the read stops there.
inline constexpr std::uintmax_t kHeartbeatMaxBytes = 64 * 1024;

// `outbox_path` with its file name replaced by "mc_status.json".
std::filesystem::path heartbeat_path(const std::filesystem::path& outbox_path);

// The game status told by the heartbeat file, when the file reads as a GameBeat and is fresh at
// `now_secs`: at most 15 s old (a `ts` in the future counts as age 0). None otherwise. Blocking read.
std::optional<GameStatus> read_game_beat(const std::filesystem::path& heartbeat, std::uint64_t now_secs);

// The same at the wall clock's now; none when the clock reads before 1970.
std::optional<GameStatus> read_game_beat(const std::filesystem::path& heartbeat);

}  // namespace harlune
