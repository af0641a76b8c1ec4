#pragma once
// What stands for an attest entry's fact in the chain and in the ledger's facts root: the ledger keeps
// only this hash, never the fact's texts. Pure.

#include "core/records/entry.hpp"
#include "core/util/sha256.hpp"

namespace harlune {

// SHA-256 of "harlune/fact/v1" followed, for ns, kind, subject, value and the tick text, by the
// text's byte length (4 bytes big-endian) and its bytes. A number tick's text is its decimal
// digits, so the number 7 and the text "7" hash alike.
Hash32 hash_fact(const Fact& fact);

}  // namespace harlune
