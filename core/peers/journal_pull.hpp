#pragma once
// The bounds of the journal pull protocol that both sides know.

#include <cstddef>

#include "core/peers/pull_pace.hpp"

namespace harlune {

// A request longer than this is refused by the stream read (no reply).
inline constexpr std::size_t kJournalRequestMax = 16;

// The most reply bytes a puller takes; a server sends at most this many bytes of whole lines per pull.
inline constexpr std::size_t kJournalReplyMax = 64u << 20;

}  // namespace harlune
