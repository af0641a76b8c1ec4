#include "core/shell/mirror_sync.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>

#include "core/engine/commit_entry.hpp"
#include "core/engine/recent_entries.hpp"
#include "core/journal/journal.hpp"
#include "core/journal/open_unit.hpp"
#include "core/ledger/ledger_apply.hpp"
#include "core/ledger/reject_reason.hpp"
#include "core/records/entry.hpp"
#include "core/shell/log.hpp"
#include "core/shell/p2p_start.hpp"
#include "core/shell/peer_tasks.hpp"
#include "core/shell/pull_watch.hpp"
#include "core/util/time.hpp"
#include "core/util/unicode_text.hpp"

namespace harlune {

namespace asio = boost::asio;

namespace {

p2p::Error pull_ended(PullWatch::Ended why, const MirrorSyncLimits& limits) {
    if (why == PullWatch::Ended::Deadline) {
        return p2p::make_error(p2p::Errc::ConnectionClosed, "journal pull passed the pass deadline of " +
                                                                std::to_string(limits.pass_timeout.count()) +
                                                                " ms");
    }
    return p2p::make_error(p2p::Errc::ConnectionClosed,
                           "journal pull moved fewer than " + std::to_string(limits.pace.min_bytes_per_sec) +
                               " bytes/s over " + std::to_string(limits.pace.window.count()) + " ms");
}

}  // namespace

asio::awaitable<p2p::Result<PulledReply>> pull_journal(p2p::Endpoint endpoint, std::string peer,
                                                       std::uint64_t from, MirrorSyncLimits limits,
                                                       std::chrono::steady_clock::time_point deadline) {
    auto id = p2p::parse_endpoint_id(peer);
    if (!id) co_return p2p::make_error(p2p::Errc::InvalidArgument, "invalid endpoint id");
    auto connection = co_await endpoint.connect(*id, std::string(kJournalAlpn));
    if (!connection) co_return connection.error();
    PullWatch watch(co_await asio::this_coro::executor, *connection, deadline, limits.pace);
    // An error while the watch has ended the pull is the watch's doing: say so instead.
    auto failed = [&](const p2p::Error& error) {
        const PullWatch::Ended why = watch.ended();
        return why == PullWatch::Ended::No ? error : pull_ended(why, limits);
    };

    auto stream = co_await connection->open_bi();
    if (!stream) co_return failed(stream.error());
    std::uint8_t request[8];
    for (std::size_t i = 0; i < 8; ++i) request[i] = static_cast<std::uint8_t>(from >> (8 * i));
    auto wrote = co_await stream->write_all(std::span<const std::uint8_t>(request, 8));
    if (!wrote) co_return failed(wrote.error());
    if (auto finished = stream->finish(); !finished) co_return failed(finished.error());

    PulledReply reply{ReplyLines(limits.reply_max), false};
    watch.pace_on();
    for (;;) {
        auto piece = co_await stream->read_some(limits.read_piece);
        if (!piece) co_return failed(piece.error());  // the connection goes with its last handle
        if (piece->empty()) break;
        watch.moved(piece->size());
        auto took = reply.lines.take(*piece);
        if (!took) co_return p2p::make_error(p2p::Errc::InvalidArgument, took.error().message);
        if (!*took) {
            // A server of an older build sends its whole tail: keep the whole lines, stop the rest.
            stream->reset(0);
            if (reply.lines.size() == 0) {  // nothing to apply, so pulling again would only repeat this
                co_return p2p::make_error(p2p::Errc::ReadLimitExceeded,
                                          "journal reply holds no whole line within the read limit of " +
                                              std::to_string(limits.reply_max) + " bytes");
            }
            reply.reached_bound = true;
            co_return reply;
        }
    }
    connection->close(0, "done");
    if (auto last = reply.lines.finish(); !last) {
        co_return p2p::make_error(p2p::Errc::InvalidArgument, last.error().message);
    }
    reply.reached_bound = reply.lines.bytes() > limits.reply_max / 2;
    co_return reply;
}

asio::awaitable<p2p::Result<std::vector<std::string>>> fetch_journal(p2p::Endpoint endpoint, std::string peer,
                                                                     std::uint64_t from) {
    MirrorSyncLimits limits;
    auto reply = co_await pull_journal(std::move(endpoint), std::move(peer), from, limits,
                                       std::chrono::steady_clock::now() + limits.pass_timeout);
    if (!reply) co_return reply.error();
    co_return reply->lines.to_strings();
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

namespace {

// One chunk of pulled lines from `next`: verified and applied in memory, then journaled with one write
// and one sync, whole units only. A unit cut off by the reply's end, by a refusal or by the chunk bound is
// taken back and left for later: the journal never holds part of one. `next` moves past what went in.
template <class Lines>
MirrorBatch apply_chunk(EngineState& engine, const Lines& lines, std::size_t& next, std::uint64_t now,
                        const std::atomic<bool>& stop, std::size_t max_entries) {
    MirrorBatch batch;
    LedgerUndo undo;
    JournalStage stage;
    journal_stage_reset(engine.journal, stage);
    std::vector<RecentEntry> records;
    // The last unit boundary: what a commit keeps.
    LedgerUndo::Mark unit_undo = undo.mark();
    JournalStage::Mark unit_stage = stage.mark();
    std::size_t unit_next = next;
    for (std::size_t i = next; i < lines.size(); ++i) {
        const bool at_boundary = unit_next == i;
        if (at_boundary && records.size() >= max_entries) break;
        if (stop.load(std::memory_order_relaxed)) {
            batch.interrupted = true;
            break;
        }
        auto entry = entry_from_json(std::string_view(lines[i]));
        if (!entry) {
            batch.stopped = entry.error().text();
            break;
        }
        if (entry->seq <= engine.ledger.seq) {  // already here: not counted
            if (at_boundary) unit_next = i + 1;
            continue;
        }
        // The primary's meta is kept, so its "h" must match the head this journal computes.
        if (auto refused = stage_entry(engine, *entry, undo, stage)) {
            batch.stopped =
                refused->stage == CommitRefusal::Stage::Ledger
                    ? "seq " + std::to_string(entry->seq) + ": " + std::string(reject_text(refused->reject))
                    : std::move(refused->text);
            break;
        }
        records.push_back(recent_entry(*entry, now));
        if (unit_entries_after(*entry) == 0) {
            unit_undo = undo.mark();
            unit_stage = stage.mark();
            unit_next = i + 1;
        }
    }
    ledger_undo(engine.ledger, undo, unit_undo);
    stage.rewind(unit_stage);
    records.resize(stage.entries);
    if (std::optional<JournalWriteFailure> failed = journal_write_stage(engine.journal, stage)) {
        // Cut back: nothing of the chunk is stored, and memory goes back with it. A cut that failed too
        // poisons the journal, and the engine halts.
        ledger_undo(engine.ledger, undo);
        if (!failed->cut_back) engine.halted = true;
        batch.stopped = std::move(failed->text);
        return batch;
    }
    for (RecentEntry& record : records) push_recent_entry(engine, std::move(record));
    batch.applied = records.size();
    next = unit_next;
    return batch;
}

// Adds one chunk to the batch's total; true when the batch goes on (the chunk took lines and nothing
// stopped it).
bool add_chunk(MirrorBatch& total, MirrorBatch chunk, bool moved) {
    total.applied += chunk.applied;
    total.stopped = std::move(chunk.stopped);
    total.interrupted = chunk.interrupted;
    return moved && !total.stopped && !total.interrupted;
}

template <class Lines>
MirrorBatch apply_lines(EngineState& engine, const Lines& lines, std::uint64_t now,
                        const std::atomic<bool>& stop) {
    MirrorBatch total;
    for (std::size_t next = 0; next < lines.size();) {
        const std::size_t before = next;
        MirrorBatch chunk = apply_chunk(engine, lines, next, now, stop, kMirrorBatchEntries);
        if (!add_chunk(total, std::move(chunk), next != before)) break;
    }
    return total;
}

// Verifies and applies one pull's lines, a chunk per hold of the engine write lock, so that requests,
// the health report and the log wait at most one chunk (one write and one sync) however long the reply.
asio::awaitable<MirrorBatch> apply_verified_lines(const AppHandle& state, const ReplyLines& lines) {
    MirrorBatch total;
    for (std::size_t next = 0; next < lines.size();) {
        const std::size_t before = next;
        MirrorBatch chunk;
        {
            auto engine = co_await state->engine.write();
            chunk = apply_chunk(*engine, lines, next, unix_now(), process_stopping(), kMirrorBatchEntries);
        }
        if (!add_chunk(total, std::move(chunk), next != before)) break;
    }
    co_return total;
}

}  // namespace

MirrorBatch apply_pulled_lines(EngineState& engine, const std::vector<std::string>& lines, std::uint64_t now,
                               const std::atomic<bool>& stop) {
    return apply_lines(engine, lines, now, stop);
}

MirrorBatch apply_pulled_lines(EngineState& engine, const ReplyLines& lines, std::uint64_t now,
                               const std::atomic<bool>& stop) {
    return apply_lines(engine, lines, now, stop);
}

asio::awaitable<void> mirror_sync_pass(const AppHandle& state, const p2p::Endpoint& endpoint,
                                       MirrorSyncLimits limits) {
    const auto& allowlist = state->config.p2p.allowlist;
    if (allowlist.empty()) co_return;
    const std::string& peer = allowlist.front();
    const auto deadline = std::chrono::steady_clock::now() + limits.pass_timeout;

    for (bool again = true; again;) {
        std::uint64_t from = 0;
        {
            auto engine = co_await state->engine.read();
            from = engine->ledger.seq + 1;
        }
        auto reply = co_await pull_journal(endpoint, peer, from, limits, deadline);
        if (!reply) {
            co_await log_event(state, "warn", "mirror sync failed: " + reply.error().message);
            co_return;
        }

        const MirrorBatch batch = co_await apply_verified_lines(state, reply->lines);
        if (batch.interrupted) co_return;  // the process is ending: nothing more to say
        if (batch.stopped) {
            co_await log_event(state, "error",
                               "mirror REJECTED journal from " + peer + ": " + *batch.stopped);
            co_return;
        }
        if (batch.applied > 0) {
            co_await log_event(
                state, "info",
                "mirror: verified and applied " + std::to_string(batch.applied) + " entries from " + peer);
        }
        // A reply that brought nothing new would only come back the same.
        again = reply->reached_bound && batch.applied > 0 && std::chrono::steady_clock::now() < deadline;
    }
}

asio::awaitable<void> mirror_sync_loop(AppHandle state, p2p::Endpoint endpoint) {
    return mirror_sync_loop(std::move(state), std::move(endpoint), MirrorSyncLimits{});
}

asio::awaitable<void> mirror_sync_loop(AppHandle state, p2p::Endpoint endpoint, MirrorSyncLimits limits) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto deadline = std::chrono::steady_clock::now();  // first tick at once; late ticks follow back to back
    for (;;) {
        timer.expires_at(deadline);
        co_await timer.async_wait(asio::use_awaitable);
        deadline += kMirrorSyncPeriod;
        try {
            co_await mirror_sync_pass(state, endpoint, limits);
        } catch (const std::exception&) {
            // A pass that threw is repeated from the ledger's seq at the next tick, like a failed one.
        }
    }
}

}  // namespace harlune
