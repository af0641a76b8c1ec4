#pragma once
// Single-line looks at the primary's journal and this node's own, by seq, for a mirror that must find
// where the two journals part. A probe is an ordinary pull (the wire as it is, so a primary of the build
// before answers it too) whose reader keeps the reply's first line and then closes "done".

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/journal/journal_seq_index.hpp"
#include "core/p2p/endpoint.hpp"
#include "core/p2p/result.hpp"
#include "core/shell/app_state.hpp"
#include "core/shell/mirror_limits.hpp"

namespace harlune {

// A stored line's seq and its chain head (meta "h"; none when the line carries no head).
struct LineHead {
    std::uint64_t seq = 0;
    std::optional<std::string> head;
};

// The first stored line of `peer` from `from` on; none when its reply is empty. Errors are the pull's,
// a first line longer than `limits.reply_max`, or one that is no entry.
boost::asio::awaitable<p2p::Result<std::optional<LineHead>>> probe_primary(
    p2p::Endpoint endpoint, std::string peer, std::uint64_t from, MirrorSyncLimits limits,
    std::chrono::steady_clock::time_point deadline);

// This node's stored line of `seq` in its journal at `path`, of which the first `length` bytes are read
// (taken under the engine read lock: whole lines); `index` spares reading the lines before it. None when
// there is no such line or it cannot be read. Blocking file reads; the mirror task calls it between its
// applies, which are the only appends on a mirror.
std::optional<LineHead> own_line(const std::filesystem::path& path, std::uint64_t length,
                                 JournalSeqIndex& index, std::uint64_t seq);

}  // namespace harlune
