/*
 * Parses the heartbeat text into a GameBeat through read_struct and a three-field shape, with a
 * lambda that fills each member by index. mode and ts are required, and players is optional.
 */
#include "core/records/game_beat.hpp"

#include "core/json/json_struct.hpp"

namespace harlune {

namespace {

constexpr FieldSpec kFields[] = {
    {"mode", Presence::Required},
    {"players", Presence::Optional},
    {"ts", Presence::Required},
};
constexpr StructShape kShape{"struct GameBeat", "struct GameBeat with 3 elements", kFields, 3};

}  // namespace

JsonResult<GameBeat> game_beat_from_json(std::string_view text) {
    JsonReader r(text);
    GameBeat beat;
    auto field = [&beat](JsonReader& rd, std::size_t i) {
        switch (i) {
            case 0:
                return rd.read_string(beat.mode);
            case 1: {
                bool is_null = false;
                if (!rd.read_null(is_null)) return false;
                // Null leaves players as none; a number outside the u32 range fails the read.
                if (is_null) return true;
                std::uint32_t players = 0;
                if (!rd.read_u32(players)) return false;
                beat.players = players;
                return true;
            }
            default:
                return rd.read_u64(beat.ts);
        }
    };
    if (!read_struct(r, kShape, field) || !r.finish()) return r.take_error();
    return beat;
}

}  // namespace harlune
