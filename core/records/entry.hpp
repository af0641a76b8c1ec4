#pragma once
// The journal entry record and its members, as read from and written to journal lines.
//
// Records are plain values. Texts are held exactly as read (escapes decoded); the digits of owner,
// amount, order id and price texts are not examined here: the entry conversion checks them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/json_result.hpp"
#include "core/json/json_value.hpp"

namespace harlune {

// One balance change.
struct Delta {
    std::uint8_t cls = 0;  // BalanceClass code
    std::string owner;     // decimal text of the unsigned 128-bit owner id
    std::string asset;     // item id, such as "minecraft:nether_star"
    std::string amt;       // decimal text of the signed 128-bit milli amount, "-" first when negative

    bool operator==(const Delta&) const = default;
};

// Order data of an entry. A present Aux whose four fields are all none is still present.
struct Aux {
    std::optional<std::string> order_id;  // JSON key "orderId": decimal u128 text
    std::optional<std::string> give;      // item id offered
    std::optional<std::string> want;      // item id asked
    std::optional<std::string> price;     // decimal u64 text

    bool operator==(const Aux&) const = default;
};

// The tick of a fact: a JSON integer reads as a number, a JSON string as a text; 7 and "7" differ.
struct Tick {
    std::variant<std::uint64_t, std::string> value;

    static Tick number(std::uint64_t n) { return Tick{n}; }
    static Tick text(std::string s) { return Tick{std::move(s)}; }
    bool is_number() const { return value.index() == 0; }
    bool is_text() const { return value.index() == 1; }
    std::uint64_t as_number() const { return std::get<0>(value); }
    const std::string& as_text() const { return std::get<1>(value); }

    bool operator==(const Tick&) const = default;
};

// An attested fact (entries of kind 9).
struct Fact {
    std::string ns;
    std::string kind;
    std::string subject;
    std::string value;
    Tick tick;

    bool operator==(const Fact&) const = default;
};

// One journal record. Fields in declaration order, which is also the order of the array form.
struct Entry {
    std::uint8_t kind = 0;  // EntryKind code; any value is read
    std::uint64_t seq = 0;
    std::vector<Delta> deltas;
    std::optional<Aux> aux;
    std::optional<Fact> fact;
    std::optional<JsonValue> meta;  // free data; the journal keeps the chain head in member "h"

    bool operator==(const Entry&) const = default;
};

// Reads one JSON text (a journal line without its line feed; white space around the record allowed)
// as an Entry by the common reading rules. The error's text() carries " at line {} column {}".
// Pure; safe from any thread.
JsonResult<Entry> entry_from_json(std::string_view text);

}  // namespace harlune
