#include "core/records/intent.hpp"

#include <utility>

#include "core/json/json_messages.hpp"
#include "core/json/json_reader.hpp"
#include "core/records/intent_fields.hpp"

// Two phases, because "type" may be the last member of the object: the tag phase reads the whole
// body once with the strict reader (syntax, nesting and string checks, positions), takes the tag
// and stores every other member as a JsonValue in document order; the field phase then reads the
// variant's fields from what was stored, without positions.

namespace harlune {

using intent_detail::Elements;
using intent_detail::kVariantCount;
using intent_detail::Members;

std::string_view intent_type_name(const Intent& intent) {
    return intent_detail::kTypeNames[intent.v.index()];
}

namespace {

constexpr std::string_view kTagKey = "type";

// Reads the tag value at the cursor (after the colon, or as the first array element): a string
// naming one of the variants. Positions its own faults: a value of another type at its last byte
// (or before an array's or object's opening byte), an unknown name at its closing quote.
bool read_tag(JsonReader& r, std::size_t& variant) {
    std::string_view type;
    if (!r.read_string_view(type, "variant identifier")) return false;
    variant = intent_detail::variant_index(type);
    if (variant == kVariantCount) {
        r.fail_data(msg_unknown_variant(type, intent_detail::type_names_expected()));
        r.fix_position();
        return false;
    }
    return true;
}

// Object form. Precondition: the cursor is at '{'. On success `variant` is set and `members`
// holds every other member.
bool read_object(JsonReader& r, std::size_t& variant, Members& members) {
    if (!r.enter()) return false;
    bool tagged = false;
    bool ok = true;
    JsonMapState st;
    for (;;) {
        bool has = false;
        std::string_view key;
        if (!r.map_next_key(st, has, key)) {
            ok = false;
            break;
        }
        if (!has) break;
        if (key == kTagKey) {
            if (tagged) {  // raised as soon as the key is read; its value is not read
                r.fail_data(msg_duplicate_field(kTagKey));
                ok = false;
                break;
            }
            if (!r.map_colon() || !read_tag(r, variant)) {
                ok = false;
                break;
            }
            tagged = true;
            continue;
        }
        std::string name(key);  // the view dies with the next string read
        JsonValue value;
        if (!r.map_colon() || !r.read_value(value)) {
            ok = false;
            break;
        }
        members.emplace_back(std::move(name), std::move(value));
    }
    if (ok && !tagged) {
        r.fail_data(msg_missing_field(kTagKey));
        ok = false;
    }
    r.leave();
    if (!ok) {
        // A fault without a position names the byte the object reader stops at: the closing
        // brace, or the white space after the key just read.
        r.end_map_after_error();
        r.fix_position();
        return false;
    }
    return r.end_map();
}

// Array form. Precondition: the cursor is at '['. The first element is the tag; the others are
// stored in `elements`.
bool read_array(JsonReader& r, std::size_t& variant, Elements& elements) {
    if (!r.enter()) return false;
    bool ok = true;
    JsonSeqState st;
    bool has = false;
    if (!r.seq_next(st, has)) {
        ok = false;
    } else if (!has) {
        r.fail_data(msg_missing_field(kTagKey));
        ok = false;
    } else if (!read_tag(r, variant)) {
        ok = false;
    }
    while (ok) {
        if (!r.seq_next(st, has)) {
            ok = false;
            break;
        }
        if (!has) break;
        JsonValue value;
        if (!r.read_value(value)) {
            ok = false;
            break;
        }
        elements.push_back(std::move(value));
    }
    r.leave();
    if (!ok) {
        r.end_seq_after_error();
        r.fix_position();
        return false;
    }
    return r.end_seq();
}

// Only white space may follow the body; a field fault, met first, wins.
JsonResult<Intent> finish(JsonReader& r, JsonResult<Intent> intent) {
    if (intent.has_value() && !r.finish()) return r.take_error();
    return intent;
}

}  // namespace

JsonResult<Intent> intent_from_json(std::string_view body) {
    JsonReader r(body);
    int c = r.peek_ws();
    std::size_t variant = kVariantCount;
    if (c == '{') {
        Members members;
        if (!read_object(r, variant, members)) return r.take_error();
        return finish(r, intent_detail::read_fields_object(variant, members));
    }
    if (c == '[') {
        Elements elements;
        if (!read_array(r, variant, elements)) return r.take_error();
        return finish(r, intent_detail::read_fields_array(variant, elements));
    }
    if (c < 0) {
        r.fail_syntax(JsonSyntax::EofWhileParsingValue, true);
    } else {
        r.fail_invalid_type("internally tagged enum Intent");
    }
    return r.take_error();
}

}  // namespace harlune
