/*
 * Maps the u8 codes of RejectReason to their text and debug name through one table indexed by the
 * code, so the rows must stay in the order of the enum values 0 to 8.
 */
#include "core/ledger/reject_reason.hpp"

#include <array>

namespace harlune {

namespace {
struct Row {
    std::string_view name;
    std::string_view text;
};
// A reason added to the enum needs its row at the same index, or every later code reads its
// neighbour's text.
constexpr std::array<Row, 9> kRows = {{
    {"Seq", "bad sequence number"},
    {"Kind", "unknown or retired entry kind"},
    {"Shape", "malformed entry"},
    {"Range", "balance out of range (overdraft or overflow)"},
    {"WholeItems", "deposits and redeems are whole items only"},
    {"OrderExists", "order id already used"},
    {"NoOrder", "no such open order with these terms"},
    {"PriceExact", "price exactness: pay x 1000 != qty x price"},
    {"EscrowLeft", "cancel must return everything left in escrow"},
}};
}  // namespace

// kApplied (255) and any other code past the last row take the fallback instead of indexing past
// the table.
std::string_view reject_text(std::uint8_t code) {
    return code < kRows.size() ? kRows[code].text : "unknown reject reason";
}

std::string_view reject_name(std::uint8_t code) {
    return code < kRows.size() ? kRows[code].name : "Unknown";
}

}  // namespace harlune
