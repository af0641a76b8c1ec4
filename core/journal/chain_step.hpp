#pragma once
#include "core/journal/journal_error.hpp"
#include "core/records/entry.hpp"
#include "core/util/sha256.hpp"

namespace harlune {

// convert_entry, then chain_head. An entry that does not convert gives
// "journal entry {seq} does not convert: Shape".
JournalResult<Hash32> chain_step(const Hash32& prev, const Entry& entry);

// "journal entry {seq} does not convert: {reject_name}".
JournalError convert_error(std::uint64_t seq, std::uint8_t reason);

}  // namespace harlune
