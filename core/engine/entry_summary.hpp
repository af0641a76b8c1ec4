#pragma once
// One-line descriptions of journal entries, for the recent-entries ring and its events.

#include <string>

#include "core/records/entry.hpp"

namespace harlune {

// "{kind} {cls}:{owner prefix} [{asset} {amt}]" from the entry's first delta: the kind name ("unknown"
// outside 1..11), the delta's class in decimal and the first 8 characters of its owner (all of a shorter
// one), its asset and amount text. Without deltas both parts are empty: "attest  []". Pure.
std::string entry_summary(const Entry& entry);

}  // namespace harlune
