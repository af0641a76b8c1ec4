#pragma once
// How far a replaced outbox is the same chain as the one the journal knows: the largest line of it whose
// unit reached the journal. Read only when an outbox turns out to be another than its results file was
// written for, so the cost of reading both files whole is paid rarely.

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace harlune {

// The largest "n" of a line of the outbox at `outbox` (with a hash that holds) whose (n, hash) the journal
// at `journal` names in an entry's meta with "src" = `label`; 0 when there is none or a file cannot be
// read. Lines up to it are the same lines the journal carried out (a line's hash covers every line before
// it). Memory: one entry per outbox line.
std::uint64_t largest_journaled_line_held(const std::filesystem::path& journal, std::string_view label,
                                          const std::filesystem::path& outbox);

}  // namespace harlune
