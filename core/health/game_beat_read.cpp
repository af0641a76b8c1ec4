/*
 * Locates the game's heartbeat file beside the outbox and turns a fresh, readable beat into an up
 * GameStatus. The overload without a clock does no checking of its own: it only supplies the wall
 * clock's seconds to the other.
 */
#include "core/health/game_beat_read.hpp"

#include <chrono>
#include <string>

#include "core/config/path_parts.hpp"
#include "core/records/game_beat.hpp"
#include "core/util/files.hpp"
#include "core/util/unicode_text.hpp"

namespace harlune {

std::filesystem::path heartbeat_path(const std::filesystem::path& outbox_path) {
    return with_file_name(outbox_path.native(), "mc_status.json");
}

std::optional<GameStatus> read_game_beat(const std::filesystem::path& heartbeat, std::uint64_t now_secs) {
    // Not a regular file (a FIFO the game left there, say): like a missing one, and never waited on.
    auto bytes = read_regular_file(heartbeat, kHeartbeatMaxBytes);
    if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
    auto beat = game_beat_from_json(*bytes);
    if (!beat) return std::nullopt;
    // A ts after now saturates to age 0 instead of wrapping: at now 100, ts 90 gives age 10 and is
    // kept, while ts 80 gives 20 and is dropped.
    std::uint64_t age = now_secs > beat->ts ? now_secs - beat->ts : 0;
    if (age > kHeartbeatFreshSecs) return std::nullopt;
    GameStatus g;
    g.up = true;
    g.mode = std::move(beat->mode);
    g.players = beat->players;
    g.source = "game";
    return g;
}

std::optional<GameStatus> read_game_beat(const std::filesystem::path& heartbeat) {
    auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // A clock before the epoch gives a negative count, which must not be cast to unsigned.
    if (secs < 0) return std::nullopt;
    return read_game_beat(heartbeat, static_cast<std::uint64_t>(secs));
}

}  // namespace harlune
