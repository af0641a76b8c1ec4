/*
 * Parses one journal line into an Entry. read_struct takes a shape table of field names and
 * presence rules, and it calls a per-index callback that fills the matching member. Delta, Aux and
 * Fact repeat this pattern one level down, while Tick reads a whole value and then picks its
 * variant. For aux, fact, meta and the Aux strings, a JSON null resets the optional. finish then
 * rejects text left after the record, and any failure is returned as the reader's stored error.
 */
#include "core/records/entry.hpp"

#include "core/json/json_struct.hpp"

namespace harlune {

namespace {

// The order of each table must match the index cases of its reader, because read_struct passes
// positions, not names.
constexpr FieldSpec kDeltaFields[] = {
    {"cls", Presence::Required},
    {"owner", Presence::Required},
    {"asset", Presence::Required},
    {"amt", Presence::Required},
};
constexpr StructShape kDeltaShape{"struct Delta", "struct Delta with 4 elements", kDeltaFields, 4};

// All four Aux fields are Defaulted rather than Required.
constexpr FieldSpec kAuxFields[] = {
    {"orderId", Presence::Defaulted},
    {"give", Presence::Defaulted},
    {"want", Presence::Defaulted},
    {"price", Presence::Defaulted},
};
constexpr StructShape kAuxShape{"struct Aux", "struct Aux with 4 elements", kAuxFields, 4};

constexpr FieldSpec kFactFields[] = {
    {"ns", Presence::Required},    {"kind", Presence::Required}, {"subject", Presence::Required},
    {"value", Presence::Required}, {"tick", Presence::Required},
};
constexpr StructShape kFactShape{"struct Fact", "struct Fact with 5 elements", kFactFields, 5};

constexpr FieldSpec kEntryFields[] = {
    {"kind", Presence::Required}, {"seq", Presence::Required},   {"deltas", Presence::Required},
    {"aux", Presence::Defaulted}, {"fact", Presence::Defaulted}, {"meta", Presence::Defaulted},
};
constexpr StructShape kEntryShape{"struct Entry", "struct Entry with 6 elements", kEntryFields, 6};

bool read_delta(JsonReader& r, Delta& d) {
    return read_struct(r, kDeltaShape, [&d](JsonReader& r, std::size_t i) {
        switch (i) {
            case 0:
                return r.read_u8(d.cls);
            case 1:
                return r.read_string(d.owner);
            case 2:
                return r.read_string(d.asset);
            default:
                // Index 3 and above read `amt`; the shape has only four fields.
                return r.read_string(d.amt);
        }
    });
}

bool read_optional_string(JsonReader& r, std::optional<std::string>& out) {
    bool is_null = false;
    // Null is tested first; anything else must be a string.
    if (!r.read_null(is_null)) return false;
    if (is_null) {
        out.reset();
        return true;
    }
    // `out` is engaged before the string is read.
    out.emplace();
    return r.read_string(*out);
}

bool read_aux(JsonReader& r, Aux& a) {
    return read_struct(r, kAuxShape, [&a](JsonReader& r, std::size_t i) {
        switch (i) {
            case 0:
                return read_optional_string(r, a.order_id);
            case 1:
                return read_optional_string(r, a.give);
            case 2:
                return read_optional_string(r, a.want);
            default:
                return read_optional_string(r, a.price);
        }
    });
}

// A tick is read whole first; then an integer in the u64 range is a number, a string a text, and
// anything else fails without a position of its own (the enclosing Fact positions it).
bool read_tick(JsonReader& r, Tick& t) {
    // Reading the whole value first lets one slot accept both shapes: 7 gives a number, "7" a
    // text, and -1, 7.5 or true fail.
    JsonValue v;
    if (!r.read_value(v)) return false;
    if (v.is_u64()) {
        t = Tick::number(v.as_u64());
        return true;
    }
    if (v.is_string()) {
        t = Tick::text(std::move(v.as_string()));
        return true;
    }
    return r.fail_data("data did not match any variant of untagged enum Tick");
}

bool read_fact(JsonReader& r, Fact& f) {
    return read_struct(r, kFactShape, [&f](JsonReader& r, std::size_t i) {
        switch (i) {
            case 0:
                return r.read_string(f.ns);
            case 1:
                return r.read_string(f.kind);
            case 2:
                return r.read_string(f.subject);
            case 3:
                return r.read_string(f.value);
            default:
                return read_tick(r, f.tick);
        }
    });
}

bool read_entry_field(JsonReader& r, Entry& e, std::size_t i) {
    switch (i) {
        case 0:
            return r.read_u8(e.kind);
        case 1:
            return r.read_u64(e.seq);
        case 2:
            // Cleared so the vector holds only the elements of this read.
            e.deltas.clear();
            return r.read_seq([&e](JsonReader& r) {
                // The element is appended before it is parsed and filled in place.
                e.deltas.emplace_back();
                return read_delta(r, e.deltas.back());
            });
        default:
            break;
    }
    // Fields 3 to 5 share this null check; fields 0 to 2 never accept null.
    bool is_null = false;
    if (!r.read_null(is_null)) return false;
    switch (i) {
        case 3:
            if (is_null) {
                e.aux.reset();
                return true;
            }
            return read_aux(r, e.aux.emplace());
        case 4:
            if (is_null) {
                e.fact.reset();
                return true;
            }
            return read_fact(r, e.fact.emplace());
        default:
            if (is_null) {
                e.meta.reset();
                return true;
            }
            // meta takes any JSON value unchecked.
            return r.read_value(e.meta.emplace());
    }
}

}  // namespace

JsonResult<Entry> entry_from_json(std::string_view text) {
    JsonReader r(text);
    Entry e;
    bool ok =
        read_struct(r, kEntryShape, [&e](JsonReader& r, std::size_t i) { return read_entry_field(r, e, i); });
    // finish fails when anything but white space follows the record.
    if (!ok || !r.finish()) return r.take_error();
    return e;
}

}  // namespace harlune
