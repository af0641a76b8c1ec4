/*
 * Reads an outbox line envelope through read_struct with four required fields and checks its hash
 * chain link. The body is kept as its raw bytes so that line_hash_holds can recompute SHA-256 over
 * prev then body and compare the lower-case hex with the stored hash text.
 */
#include "core/records/line.hpp"

#include "core/json/json_struct.hpp"
#include "core/util/hex.hpp"
#include "core/util/sha256.hpp"

namespace harlune {

namespace {

constexpr FieldSpec kFields[] = {
    {"n", Presence::Required},
    {"prev", Presence::Required},
    {"body", Presence::Required},
    {"hash", Presence::Required},
};
constexpr StructShape kShape{"struct Line", "struct Line with 4 elements", kFields, 4};

}  // namespace

JsonResult<Line> line_from_json(std::string_view text) {
    JsonReader r(text);
    Line line;
    // read_struct calls this with the index of the field in kFields order, and the switch cases
    // follow that order.
    auto field = [&line](JsonReader& rd, std::size_t i) {
        switch (i) {
            case 0:
                return rd.read_u64(line.n);
            case 1:
                return rd.read_string(line.prev);
            case 2: {
                // The hash covers the body's bytes as written, so they are kept, not rebuilt.
                std::string_view raw;
                if (!rd.read_raw(raw)) return false;
                line.body.assign(raw);
                return true;
            }
            default:
                return rd.read_string(line.hash);
        }
    };
    if (!read_struct(r, kShape, field) || !r.finish()) return r.take_error();
    return line;
}

bool line_hash_holds(const Line& line) {
    // A 32-byte digest gives 64 hex digits.
    char digits[64];
    const Hash32 digest = Sha256().update(line.prev).update(line.body).finish();
    hex_lower_into(digest.data(), digest.size(), digits);
    return line.hash == std::string_view(digits, sizeof digits);
}

}  // namespace harlune
