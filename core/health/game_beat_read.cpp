#include "core/health/game_beat_read.hpp"

#include <chrono>
#include <fstream>
#include <string>

#include "core/config/path_parts.hpp"
#include "core/records/game_beat.hpp"
#include "core/util/unicode_text.hpp"

namespace harlune {

namespace {

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes;
    char buf[8192];
    while (in) {
        in.read(buf, sizeof buf);
        bytes.append(buf, static_cast<std::size_t>(in.gcount()));
        if (bytes.size() > kHeartbeatMaxBytes) return std::nullopt;
    }
    if (in.bad()) return std::nullopt;
    return bytes;
}

}  // namespace

std::filesystem::path heartbeat_path(const std::filesystem::path& outbox_path) {
    return with_file_name(outbox_path.native(), "mc_status.json");
}

std::optional<GameStatus> read_game_beat(const std::filesystem::path& heartbeat, std::uint64_t now_secs) {
    auto bytes = read_small_file(heartbeat);
    if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
    auto beat = game_beat_from_json(*bytes);
    if (!beat) return std::nullopt;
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
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
    if (secs < 0) return std::nullopt;
    return read_game_beat(heartbeat, static_cast<std::uint64_t>(secs));
}

}  // namespace harlune
