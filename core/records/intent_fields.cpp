/*
 * Reads a tagged intent's fields from the members or elements that the tag phase stored, using one
 * table entry per variant. Each VariantDef lists its fields in declaration order with a kind and a
 * presence rule, plus a make function. Reading fills one Slot per field index, then checks
 * presence, then make moves the slots into the matching Intent struct by position. Both forms
 * share read_value, so they accept the same values; they differ only in matching by name or by
 * position and in how absence is reported. One variant index selects the entries of kTypeNames and
 * kVariants, so both stay in Intent::Variant order.
 */
#include "core/records/intent_fields.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include "core/json/json_messages.hpp"

namespace harlune::intent_detail {

// intent_type_name indexes this array with v.index(), and variant_index scans it, so its order
// fixes which kVariants entry a tag selects.
const std::string_view kTypeNames[kVariantCount] = {
    "deposit", "redeem",  "pay",    "offer",  "fill",   "cancel",
    "taint",   "balance", "orders", "k_mint", "k_burn", "attest",
};

// Kept in step with kTypeNames by hand, not built from it.
std::string_view type_names_expected() {
    return "one of `deposit`, `redeem`, `pay`, `offer`, `fill`, `cancel`, `taint`, `balance`, `orders`, "
           "`k_mint`, `k_burn`, `attest`";
}

// Linear scan over the twelve names with exact byte comparison, e.g. "Pay" matches nothing and
// yields 12.
std::size_t variant_index(std::string_view type) {
    for (std::size_t i = 0; i < kVariantCount; ++i) {
        if (kTypeNames[i] == type) return i;
    }
    return kVariantCount;
}

namespace {

// Decides which check read_value applies; only the Opt kinds accept null.
enum class Kind : std::uint8_t { Text, U64, U8, OptText, OptU64 };

// R: absence fails the read. D: absence gives the default (0); null is refused. O: absence and
// null both leave the field absent.
enum class Presence : std::uint8_t { R, D, O };

struct FieldDef {
    std::string_view name;
    Kind kind;
    Presence presence;
};

// Sized for Offer, the largest table with 8 fields; smaller variants leave the tail of each table
// and of Slots at their defaults.
constexpr std::size_t kMaxFields = 8;

// One field as read. An absent optional field is `absent`; an absent defaulted field reads 0.
struct Slot {
    // `seen` drives duplicate and missing-field checks, while `absent` matters only to optional
    // fields, so a null optional member is seen but stays absent.
    bool seen = false;  // the member or element was there
    bool absent = true;
    std::uint64_t num = 0;
    std::string text;
};
using Slots = std::array<Slot, kMaxFields>;

// Moves the text out, so make reads each slot once.
std::optional<std::string> opt_text(Slot& s) {
    if (s.absent) return std::nullopt;
    return std::move(s.text);
}
std::optional<std::uint64_t> opt_num(const Slot& s) {
    if (s.absent) return std::nullopt;
    return s.num;
}
// The narrowing loses nothing: read_value refuses values above 255 for U8 fields, and an absent
// defaulted field holds 0.
std::uint8_t u8(const Slot& s) {
    return static_cast<std::uint8_t>(s.num);
}  // read within 0..255

// make reads s[i] as field i of `fields`, so its argument order must follow the table's.
struct VariantDef {
    std::string_view length_text;  // the array form's element-count text
    std::size_t field_count;
    FieldDef fields[kMaxFields];
    Intent (*make)(Slots&);
};

using K = Kind;
using P = Presence;

Intent make_deposit(Slots& s) {
    return {Intent::Deposit{std::move(s[0].text), s[1].num, s[2].num, opt_text(s[3]), s[4].num}};
}
Intent make_redeem(Slots& s) {
    return {Intent::Redeem{std::move(s[0].text), s[1].num, s[2].num, opt_text(s[3]), s[4].num}};
}
Intent make_pay(Slots& s) {
    return {Intent::Pay{std::move(s[0].text), std::move(s[1].text), u8(s[2]), s[3].num, opt_text(s[4])}};
}
Intent make_offer(Slots& s) {
    return {Intent::Offer{std::move(s[0].text), u8(s[1]), u8(s[2]), s[3].num, s[4].num, opt_num(s[5]),
                          opt_text(s[6]), opt_text(s[7])}};
}
Intent make_fill(Slots& s) {
    return {Intent::Fill{std::move(s[0].text), s[1].num, s[2].num}};
}
Intent make_cancel(Slots& s) {
    return {Intent::Cancel{std::move(s[0].text), s[1].num}};
}
Intent make_taint(Slots& s) {
    return {Intent::Taint{std::move(s[0].text), u8(s[1]), s[2].num, std::move(s[3].text)}};
}
Intent make_balance(Slots& s) {
    return {Intent::Balance{std::move(s[0].text)}};
}
Intent make_orders(Slots&) {
    return {Intent::Orders{}};
}
Intent make_k_mint(Slots& s) {
    return {Intent::KMint{std::move(s[0].text), s[1].num}};
}
Intent make_k_burn(Slots& s) {
    return {Intent::KBurn{std::move(s[0].text), s[1].num}};
}
Intent make_attest(Slots& s) {
    return {Intent::Attest{std::move(s[0].text), std::move(s[1].text), std::move(s[2].text),
                           std::move(s[3].text), s[4].num}};
}

// Defaulted numeric fields such as dia read 0 when absent. Orders has no fields: in the object
// form every member is skipped, and in the array form any element is one too many.
const VariantDef kVariants[kVariantCount] = {
    {"struct variant Intent::Deposit with 5 elements",
     5,
     {{"player", K::Text, P::R},
      {"dia", K::U64, P::D},
      {"nsc", K::U64, P::D},
      {"item", K::OptText, P::O},
      {"count", K::U64, P::D}},
     make_deposit},
    {"struct variant Intent::Redeem with 5 elements",
     5,
     {{"player", K::Text, P::R},
      {"dia", K::U64, P::D},
      {"nsc", K::U64, P::D},
      {"item", K::OptText, P::O},
      {"count", K::U64, P::D}},
     make_redeem},
    {"struct variant Intent::Pay with 5 elements",
     5,
     {{"from", K::Text, P::R},
      {"to", K::Text, P::R},
      {"asset", K::U8, P::D},
      {"milli", K::U64, P::R},
      {"item", K::OptText, P::O}},
     make_pay},
    {"struct variant Intent::Offer with 8 elements",
     8,
     {{"player", K::Text, P::R},
      {"give", K::U8, P::D},
      {"want", K::U8, P::D},
      {"price", K::U64, P::R},
      {"milli", K::U64, P::R},
      {"order_id", K::OptU64, P::O},
      {"give_item", K::OptText, P::O},
      {"want_item", K::OptText, P::O}},
     make_offer},
    {"struct variant Intent::Fill with 3 elements",
     3,
     {{"player", K::Text, P::R}, {"order_id", K::U64, P::R}, {"milli", K::U64, P::R}},
     make_fill},
    {"struct variant Intent::Cancel with 2 elements",
     2,
     {{"player", K::Text, P::R}, {"order_id", K::U64, P::R}},
     make_cancel},
    {"struct variant Intent::Taint with 4 elements",
     4,
     {{"player", K::Text, P::R}, {"asset", K::U8, P::R}, {"milli", K::U64, P::R}, {"reason", K::Text, P::R}},
     make_taint},
    {"struct variant Intent::Balance with 1 element", 1, {{"player", K::Text, P::R}}, make_balance},
    {"", 0, {}, make_orders},
    {"struct variant Intent::KMint with 2 elements",
     2,
     {{"player", K::Text, P::R}, {"units", K::U64, P::R}},
     make_k_mint},
    {"struct variant Intent::KBurn with 2 elements",
     2,
     {{"player", K::Text, P::R}, {"units", K::U64, P::R}},
     make_k_burn},
    {"struct variant Intent::Attest with 5 elements",
     5,
     {{"ns", K::Text, P::R},
      {"kind", K::Text, P::R},
      {"subject", K::Text, P::R},
      {"value", K::Text, P::R},
      {"tick", K::U64, P::R}},
     make_attest},
};

JsonError field_error(std::string message) {
    return JsonError{std::move(message), false, 0, 0};
}

// Reads one stored value by its field's kind into `slot`; the error message when it does not read.
std::optional<std::string> read_value(const FieldDef& f, const JsonValue& v, Slot& slot) {
    // Marked before any check, so a null optional still counts as met when a duplicate follows.
    slot.seen = true;
    if ((f.kind == Kind::OptText || f.kind == Kind::OptU64) && v.is_null())
        return std::nullopt;  // stays absent
    switch (f.kind) {
        case Kind::Text:
        case Kind::OptText:
            if (!v.is_string()) return msg_invalid_type(unexpected_value(v), "a string");
            slot.text = v.as_string();
            break;
        case Kind::U64:
        case Kind::OptU64:
        case Kind::U8: {
            const bool small = f.kind == Kind::U8;
            std::string_view expected = small ? "u8" : "u64";
            // Signed values are reported as invalid values carrying their number, everything else
            // that is not an unsigned integer as an invalid type; e.g. 300 for a u8 field gives an
            // invalid value of 300, expected u8.
            if (v.is_i64()) return msg_invalid_value(unexpected_signed(v.as_i64()), expected);
            if (!v.is_u64()) return msg_invalid_type(unexpected_value(v), expected);
            if (small && v.as_u64() > 255)
                return msg_invalid_value(unexpected_unsigned(v.as_u64()), expected);
            slot.num = v.as_u64();
            break;
        }
    }
    // Reached only by a non-null value that read, so an optional read as null stays absent.
    slot.absent = false;
    return std::nullopt;
}

std::string elements_in_sequence(std::size_t count) {
    // e.g. 1 gives "1 element in sequence", 5 gives "5 elements in sequence".
    return std::to_string(count) + (count == 1 ? " element in sequence" : " elements in sequence");
}

}  // namespace

JsonResult<Intent> read_fields_object(std::size_t variant, const Members& members) {
    const VariantDef& def = kVariants[variant];
    Slots slots;
    // Members are met in document order, so the first faulty member decides the error; keys that
    // are not fields of this variant are never type-checked.
    for (const auto& [key, value] : members) {
        std::size_t i = 0;
        while (i < def.field_count && def.fields[i].name != key) ++i;
        if (i == def.field_count) continue;  // not a field of this variant: skipped, whatever it holds
        // Raised when the second occurrence is met, before its value is read; a repeated "player"
        // fails here.
        if (slots[i].seen) return field_error(msg_duplicate_field(key));
        if (auto err = read_value(def.fields[i], value, slots[i])) return field_error(std::move(*err));
    }
    // Runs only after every member read, so a type fault anywhere wins over a missing required
    // field.
    for (std::size_t i = 0; i < def.field_count; ++i) {
        if (!slots[i].seen && def.fields[i].presence == Presence::R) {
            return field_error(msg_missing_field(def.fields[i].name));
        }
    }
    return def.make(slots);
}

JsonResult<Intent> read_fields_array(std::size_t variant, const Elements& elements) {
    const VariantDef& def = kVariants[variant];
    Slots slots;
    // Element i is field i. Optional and defaulted fields past the end keep their slot defaults,
    // e.g. an Offer with five elements has no order_id, give_item or want_item.
    for (std::size_t i = 0; i < def.field_count; ++i) {
        if (i < elements.size()) {
            if (auto err = read_value(def.fields[i], elements[i], slots[i]))
                return field_error(std::move(*err));
        } else if (def.fields[i].presence == Presence::R) {
            // Fields before it took their defaults; the first missing required field ends the read.
            return field_error(msg_invalid_length(i, def.length_text));
        }
    }
    // Checked after the fields, so a bad value among the first elements wins; e.g. a Cancel with
    // three elements reports length 3 against "2 elements in sequence".
    if (elements.size() > def.field_count) {
        return field_error(msg_invalid_length(elements.size(), elements_in_sequence(def.field_count)));
    }
    return def.make(slots);
}

}  // namespace harlune::intent_detail
