#pragma once
// The reasons the ledger refuses an entry. They travel as u8 codes and become text only at the edge: the
// answer to a requester, the mirror's stop message, the start-up error of a replay.

#include <cstdint>
#include <string_view>

namespace harlune {

// Why ledger_apply refused an entry. ledger_apply returns the code as a u8; kApplied (255)
// is the one result that is not a reason.
enum class RejectReason : std::uint8_t {
    Seq = 0,
    Kind = 1,
    Shape = 2,
    Range = 3,
    WholeItems = 4,
    OrderExists = 5,
    NoOrder = 6,
    PriceExact = 7,
    EscrowLeft = 8,
};

inline constexpr std::uint8_t kApplied = 255;

constexpr std::uint8_t code(RejectReason r) {
    return static_cast<std::uint8_t>(r);
}

// The display text answered to requesters and shown by the replay error, e.g.
// "bad sequence number". Codes outside 0..8 give "unknown reject reason".
std::string_view reject_text(std::uint8_t code);

// The debug name, e.g. "Shape" (used in "journal entry {} does not convert: {}").
// Codes outside 0..8 give "Unknown".
std::string_view reject_name(std::uint8_t code);

}  // namespace harlune
