#include "core/shell/mirror_sync.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>

#include "core/engine/commit_entry.hpp"
#include "core/ledger/reject_reason.hpp"
#include "core/records/entry.hpp"
#include "core/shell/log.hpp"
#include "core/shell/p2p_start.hpp"
#include "core/shell/peer_tasks.hpp"
#include "core/util/time.hpp"
#include "core/util/unicode_text.hpp"

namespace harlune {

namespace asio = boost::asio;

asio::awaitable<p2p::Result<std::vector<std::string>>> fetch_journal(p2p::Endpoint endpoint, std::string peer,
                                                                     std::uint64_t from) {
    auto id = p2p::parse_endpoint_id(peer);
    if (!id) co_return p2p::make_error(p2p::Errc::InvalidArgument, "invalid endpoint id");
    auto connection = co_await endpoint.connect(*id, std::string(kJournalAlpn));
    if (!connection) co_return connection.error();
    auto stream = co_await connection->open_bi();
    if (!stream) co_return stream.error();

    std::uint8_t request[8];
    for (std::size_t i = 0; i < 8; ++i) request[i] = static_cast<std::uint8_t>(from >> (8 * i));
    auto wrote = co_await stream->write_all(std::span<const std::uint8_t>(request, 8));
    if (!wrote) co_return wrote.error();
    if (auto finished = stream->finish(); !finished) co_return finished.error();

    auto reply = co_await stream->read_to_end(kJournalReplyMax);
    if (!reply) co_return reply.error();  // the connection goes with its last handle, without "done"
    connection->close(0, "done");

    if (!text::is_valid_utf8(*reply)) {
        co_return p2p::make_error(p2p::Errc::InvalidArgument, "journal reply is not valid UTF-8");
    }
    co_return split_reply_lines(*reply);
}

std::vector<std::string> split_reply_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string_view piece;
        if (end == std::string_view::npos) {
            piece = text.substr(start);  // a last piece without "\n" is a line too
            start = text.size();
        } else {
            piece = text.substr(start, end - start);
            if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
            start = end + 1;
        }
        if (text::trim_unicode(piece).empty()) continue;
        lines.emplace_back(piece);
    }
    return lines;
}

MirrorBatch apply_pulled_lines(EngineState& engine, const std::vector<std::string>& lines, std::uint64_t now,
                               const std::atomic<bool>& stop) {
    MirrorBatch batch;
    for (const auto& line : lines) {
        // Between entries: each one before was journaled whole (and synced), none is half done.
        if (stop.load(std::memory_order_relaxed)) {
            batch.interrupted = true;
            break;
        }
        auto entry = entry_from_json(line);
        if (!entry) {
            batch.stopped = entry.error().text();
            break;
        }
        if (entry->seq <= engine.ledger.seq) continue;  // already here: not counted
        // The primary's meta is kept, so its "h" must match the head this journal computes. After a
        // failed write the entry stays applied (nothing is undone) and the poisoned journal refuses
        // every later line before it is applied.
        auto committed = commit_entry(engine, *entry, now);
        if (const CommitRefusal* refused = std::get_if<CommitRefusal>(&committed)) {
            batch.stopped =
                refused->stage == CommitRefusal::Stage::Ledger
                    ? "seq " + std::to_string(entry->seq) + ": " + std::string(reject_text(refused->reject))
                    : refused->text;
            break;
        }
        ++batch.applied;
    }
    return batch;
}

asio::awaitable<void> mirror_sync_pass(const AppHandle& state, const p2p::Endpoint& endpoint) {
    const auto& allowlist = state->config.p2p.allowlist;
    if (allowlist.empty()) co_return;
    const std::string& peer = allowlist.front();

    std::uint64_t from = 0;
    {
        auto engine = co_await state->engine.read();
        from = engine->ledger.seq + 1;
    }
    auto lines = co_await fetch_journal(endpoint, peer, from);
    if (!lines) {
        co_await log_event(state, "warn", "mirror sync failed: " + lines.error().message);
        co_return;
    }

    MirrorBatch batch;
    {
        auto engine = co_await state->engine.write();
        batch = apply_pulled_lines(*engine, *lines, unix_now());
    }
    if (batch.interrupted) co_return;  // the process is ending: nothing more to say
    if (batch.stopped) {
        co_await log_event(state, "error", "mirror REJECTED journal from " + peer + ": " + *batch.stopped);
    } else if (batch.applied > 0) {
        co_await log_event(
            state, "info",
            "mirror: verified and applied " + std::to_string(batch.applied) + " entries from " + peer);
    }
}

asio::awaitable<void> mirror_sync_loop(AppHandle state, p2p::Endpoint endpoint) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto deadline = std::chrono::steady_clock::now();  // first tick at once; late ticks follow back to back
    for (;;) {
        timer.expires_at(deadline);
        co_await timer.async_wait(asio::use_awaitable);
        deadline += kMirrorSyncPeriod;
        try {
            co_await mirror_sync_pass(state, endpoint);
        } catch (const std::exception&) {
            // A pass that threw is repeated from the ledger's seq at the next tick, like a failed one.
        }
    }
}

}  // namespace harlune
