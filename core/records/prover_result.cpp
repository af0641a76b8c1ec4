/*
 * Reads the prover's outcome line through read_struct, whose callback picks a reader per field
 * index in kFields order. Optional fields go through small helpers that accept null.
 */
#include "core/records/prover_result.hpp"

#include "core/json/json_struct.hpp"

namespace harlune {

namespace {

// Only "ok" must be present; settled_seq keeps 0 when absent, the others stay empty.
constexpr FieldSpec kFields[] = {
    {"ok", Presence::Required},    {"settled_seq", Presence::Defaulted}, {"root", Presence::Optional},
    {"tx", Presence::Optional},    {"entries", Presence::Optional},      {"proof_ms", Presence::Optional},
    {"error", Presence::Optional},
};
constexpr StructShape kShape{"struct ProverResult", "struct ProverResult with 7 elements", kFields, 7};

// A null value stores nothing, leaving the optional empty as the fresh ProverResult holds it; any
// other value must read as a string.
bool read_opt_string(JsonReader& r, std::optional<std::string>& out) {
    bool is_null = false;
    if (!r.read_null(is_null)) return false;
    if (is_null) return true;
    std::string s;
    if (!r.read_string(s)) return false;
    out = std::move(s);
    return true;
}

bool read_opt_u64(JsonReader& r, std::optional<std::uint64_t>& out) {
    bool is_null = false;
    if (!r.read_null(is_null)) return false;
    if (is_null) return true;
    std::uint64_t v = 0;
    if (!r.read_u64(v)) return false;
    out = v;
    return true;
}

}  // namespace

JsonResult<ProverResult> prover_result_from_json(std::string_view text) {
    JsonReader r(text);
    ProverResult res;
    auto field = [&res](JsonReader& rd, std::size_t i) {
        switch (i) {
            case 0:
                return rd.read_bool(res.ok);
            case 1:
                return rd.read_u64(res.settled_seq);  // null is refused like any other non-integer
            case 2:
                return read_opt_string(rd, res.root);
            case 3:
                return read_opt_string(rd, res.tx);
            case 4:
                return read_opt_u64(rd, res.entries);
            case 5:
                return read_opt_u64(rd, res.proof_ms);
            default:
                return read_opt_string(rd, res.error);
        }
    };
    if (!read_struct(r, kShape, field) || !r.finish()) return r.take_error();
    return res;
}

}  // namespace harlune
