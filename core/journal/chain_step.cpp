/*
 * Turns a raw record into its next chain head: the record is converted first, then its validated
 * form is hashed onto the previous head, and a failed conversion becomes the shared error text.
 */
#include "core/journal/chain_step.hpp"

#include "core/journal/chain_head.hpp"
#include "core/journal/convert_entry.hpp"

namespace harlune {

Error convert_error(std::uint64_t seq, std::uint8_t reason) {
    return Error("journal entry " + std::to_string(seq) +
                 " does not convert: " + std::string(reject_name(reason)));
}

Result<Hash32> chain_step(const Hash32& prev, const Entry& entry) {
    ConvertResult converted = convert_entry(entry);
    if (const auto* reason = std::get_if<RejectReason>(&converted))
        return convert_error(entry.seq, code(*reason));
    return chain_head(prev, std::get<LedgerEntry>(converted));
}

}  // namespace harlune
