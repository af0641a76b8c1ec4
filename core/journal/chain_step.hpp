#pragma once
// The chain link of a record as read, for the writer and the mirror, which hold an Entry and not yet its
// validated form (the open has that form already and calls chain_head). Also the one spelling of the
// conversion error, which the open shares. Pure.

#include "core/records/entry.hpp"
#include "core/util/error.hpp"
#include "core/util/sha256.hpp"

namespace harlune {

// convert_entry, then chain_head. An entry that does not convert gives
// "journal entry {seq} does not convert: Shape".
Result<Hash32> chain_step(const Hash32& prev, const Entry& entry);

// "journal entry {seq} does not convert: {reject_name}".
Error convert_error(std::uint64_t seq, std::uint8_t reason);

}  // namespace harlune
