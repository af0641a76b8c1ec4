#pragma once
// The request record carried by the body of every outbox line, and its reader.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/json_result.hpp"

namespace harlune {

// One request. Amounts named `milli` count thousandths of an item; `dia`, `nsc` and `count` are
// whole items. Asset fields of type u8 hold an asset code (0 nether star, 1 netherite scrap,
// 2 K token); any u8 reads, the builder refuses codes above 2.
struct Intent {
    struct Deposit {
        std::string player;
        std::uint64_t dia = 0;
        std::uint64_t nsc = 0;
        std::optional<std::string> item;
        std::uint64_t count = 0;
        friend bool operator==(const Deposit&, const Deposit&) = default;
    };
    struct Redeem {
        std::string player;
        std::uint64_t dia = 0;
        std::uint64_t nsc = 0;
        std::optional<std::string> item;
        std::uint64_t count = 0;
        friend bool operator==(const Redeem&, const Redeem&) = default;
    };
    struct Pay {
        std::string from;
        std::string to;
        std::uint8_t asset = 0;  // used only when `item` is absent
        std::uint64_t milli = 0;
        std::optional<std::string> item;
        friend bool operator==(const Pay&, const Pay&) = default;
    };
    struct Offer {
        std::string player;
        std::uint8_t give = 0;                  // used only when `give_item` is absent
        std::uint8_t want = 0;                  // used only when `want_item` is absent
        std::uint64_t price = 0;                // milli of want per 1000 milli of give
        std::uint64_t milli = 0;                // give offered
        std::optional<std::uint64_t> order_id;  // absent: the ledger's next free id
        std::optional<std::string> give_item;
        std::optional<std::string> want_item;
        friend bool operator==(const Offer&, const Offer&) = default;
    };
    struct Fill {
        std::string player;
        std::uint64_t order_id = 0;
        std::uint64_t milli = 0;  // most give to take
        friend bool operator==(const Fill&, const Fill&) = default;
    };
    struct Cancel {
        std::string player;
        std::uint64_t order_id = 0;
        friend bool operator==(const Cancel&, const Cancel&) = default;
    };
    struct Taint {
        std::string player;
        std::uint8_t asset = 0;
        std::uint64_t milli = 0;
        std::string reason;
        friend bool operator==(const Taint&, const Taint&) = default;
    };
    struct Balance {
        std::string player;
        friend bool operator==(const Balance&, const Balance&) = default;
    };
    struct Orders {
        friend bool operator==(const Orders&, const Orders&) = default;
    };
    struct KMint {
        std::string player;
        std::uint64_t units = 0;  // milli, used unchanged
        friend bool operator==(const KMint&, const KMint&) = default;
    };
    struct KBurn {
        std::string player;
        std::uint64_t units = 0;  // milli, used unchanged
        friend bool operator==(const KBurn&, const KBurn&) = default;
    };
    struct Attest {
        std::string ns;
        std::string kind;
        std::string subject;
        std::string value;
        std::uint64_t tick = 0;
        friend bool operator==(const Attest&, const Attest&) = default;
    };

    // The alternatives stand in variant order: the index is the variant index.
    using Variant =
        std::variant<Deposit, Redeem, Pay, Offer, Fill, Cancel, Taint, Balance, Orders, KMint, KBurn, Attest>;
    Variant v;

    friend bool operator==(const Intent&, const Intent&) = default;
};

// The "type" text of each variant, by variant index ("deposit" ... "attest").
std::string_view intent_type_name(const Intent& intent);

// Reads one outbox body. The object form is tagged by its member "type", which may stand anywhere
// in it; the array form holds the type name, then the fields in order. Faults of the body's shape,
// its tag, its nesting and its strings carry a position; faults of the variant's fields carry
// none. Pure; any input gives an intent or an error.
JsonResult<Intent> intent_from_json(std::string_view body);

}  // namespace harlune
