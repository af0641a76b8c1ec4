/*
 * Drives the mirror's pulls from its primary and reports how each one ended. pull_journal opens a
 * pull, feeds each read piece into a bounded ReplyLines and returns the whole reply, with a flag
 * for when lines may have been left behind; fetch_journal wraps it with default limits.
 * mirror_sync_pass reads the ledger seq and calls pull_and_apply for the lines after it. It logs
 * what went in and what stopped the apply, and pulls again while replies reach their bound and
 * apply something, all under one pass deadline. mirror_sync_loop runs one pass per tick and shares
 * a MirrorMemory across passes, so repeated notices stay limited.
 */
#include "core/shell/mirror_sync.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>

#include "core/shell/log.hpp"
#include "core/shell/p2p_start.hpp"
#include "core/shell/peer_tasks.hpp"
#include "core/shell/pull_open.hpp"
#include "core/shell/pull_watch.hpp"
#include "core/util/time.hpp"
#include "core/util/unicode_text.hpp"

namespace harlune {

namespace asio = boost::asio;

asio::awaitable<p2p::Result<PulledReply>> pull_journal(p2p::Endpoint endpoint, std::string peer,
                                                       std::uint64_t from, MirrorSyncLimits limits,
                                                       std::chrono::steady_clock::time_point deadline) {
    auto opened = co_await open_pull(std::move(endpoint), peer, from, limits, deadline);
    if (!opened) co_return opened.error();
    p2p::Connection& connection = opened->connection;
    p2p::Stream& stream = opened->stream;
    PullWatch& watch = *opened->watch;
    auto failed = [&](const p2p::Error& error) { return opened->failed(error, limits); };

    PulledReply reply{ReplyLines(limits.reply_max), false};
    watch.pace_on();
    for (;;) {
        auto piece = co_await stream.read_some(limits.read_piece);
        if (!piece) co_return failed(piece.error());  // the connection goes with its last handle
        // An empty piece means the primary finished sending, so the whole reply is in.
        if (piece->empty()) break;
        watch.moved(piece->size());
        auto took = reply.lines.take(*piece);
        if (!took) co_return p2p::make_error(p2p::Errc::InvalidArgument, took.error().message);
        if (!*took) {
            // A server of an older build sends its whole tail: keep the whole lines, stop the rest.
            stream.reset(0);
            if (reply.lines.size() == 0) {  // nothing to apply, so pulling again would only repeat this
                co_return p2p::make_error(p2p::Errc::ReadLimitExceeded,
                                          "journal reply holds no whole line within the read limit of " +
                                              std::to_string(limits.reply_max) + " bytes");
            }
            reply.reached_bound = true;
            co_return reply;
        }
    }
    // The close comes before finish is checked, so a reply whose unterminated tail fails still
    // ends with "done".
    connection.close(0, "done");
    if (auto last = reply.lines.finish(); !last) {
        co_return p2p::make_error(p2p::Errc::InvalidArgument, last.error().message);
    }
    // Example: with a reply_max of 8 MiB, a finished reply of 5 MiB counts as reaching the bound
    // and one of 3 MiB does not.
    reply.reached_bound = reply.lines.bytes() > limits.reply_max / 2;
    co_return reply;
}

asio::awaitable<p2p::Result<std::vector<std::string>>> fetch_journal(p2p::Endpoint endpoint, std::string peer,
                                                                     std::uint64_t from) {
    // The deadline is one pass_timeout from now, 600 s with the default limits.
    MirrorSyncLimits limits;
    auto reply = co_await pull_journal(std::move(endpoint), std::move(peer), from, limits,
                                       std::chrono::steady_clock::now() + limits.pass_timeout);
    if (!reply) co_return reply.error();
    co_return reply->lines.to_strings();
}

std::vector<std::string> split_reply_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Example: "a\r\n \nb" yields "a" and "b": the "\r" is dropped, the blank middle piece is
    // skipped, and the unterminated "b" is kept.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string_view piece;
        if (end == std::string_view::npos) {
            piece = text.substr(start);  // a last piece without "\n" is a line too
            start = text.size();
        } else {
            piece = text.substr(start, end - start);
            // Only a "\r" right before "\n" is removed; one that ends an unterminated last piece
            // stays.
            if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
            start = end + 1;
        }
        // Blankness is tested on the trimmed view, but the line is stored untrimmed.
        if (text::trim_unicode(piece).empty()) continue;
        lines.emplace_back(piece);
    }
    return lines;
}

namespace {

// The notice is logged only when notices.halted() allows it, which keeps it to once across passes.
// The result is always true, so tell_stop ends the pass on Halted.
asio::awaitable<bool> say_halted(const AppHandle& state, MirrorMemory& memory) {
    if (memory.notices.halted()) {
        co_await log_event(state, "error",
                           "mirror halted after a journal write failure: it pulls nothing more until it is "
                           "restarted");
    }
    co_return true;
}

asio::awaitable<bool> is_halted(const AppHandle& state) {
    auto engine = co_await state->engine.read();
    co_return engine->halted;
}

// Logs what ended a pull's apply early; true when the pass ends there.
asio::awaitable<bool> tell_stop(const MirrorPeer& at, MirrorMemory& memory, const MirrorBatch& batch) {
    // Every case but None ends the pass; Halted does so through say_halted's true result.
    switch (batch.why) {
        case MirrorStop::None:
            co_return false;
        case MirrorStop::Rejected:
            co_await log_event(at.state, "error",
                               "mirror REJECTED journal from " + at.peer + ": " + *batch.stopped);
            co_return true;
        case MirrorStop::Diverged:
            // The seq where the apply stopped and its stop text go to check_divergence, which
            // finds and names the first seq that differs.
            co_await check_divergence(at, memory, batch.stop_seq, *batch.stopped);
            co_return true;
        case MirrorStop::Halted:
            co_return co_await say_halted(at.state, memory);
        case MirrorStop::Journal: {
            std::string path;
            {
                auto engine = co_await at.state->engine.read();
                path = engine->journal.path.string();
            }
            co_await log_event(at.state, "error",
                               "mirror could not journal seq " + std::to_string(batch.stop_seq) + " to " +
                                   std::to_string(batch.stop_last_seq) + " in " + path + ": " +
                                   *batch.stopped);
            // When cutting back a failed write also fails, the engine is halted, and the halted
            // line follows the journal error.
            if (co_await is_halted(at.state)) co_await say_halted(at.state, memory);
            co_return true;
        }
    }
    co_return true;
}

}  // namespace

asio::awaitable<void> mirror_sync_pass(const AppHandle& state, const p2p::Endpoint& endpoint,
                                       MirrorSyncLimits limits, MirrorMemory& memory) {
    // Only the first allowlist peer is pulled from, and every pull of this pass shares one
    // deadline.
    const auto& allowlist = state->config.p2p.allowlist;
    if (allowlist.empty()) co_return;
    const std::string& peer = allowlist.front();
    const MirrorPeer at{state, endpoint, peer, limits,
                        std::chrono::steady_clock::now() + limits.pass_timeout};
    if (co_await is_halted(state)) {
        co_await say_halted(state, memory);
        co_return;
    }

    for (bool again = true; again;) {
        // Each round starts again from the ledger seq plus one, so lines applied by the round
        // before are not asked for again.
        std::uint64_t from = 0;
        {
            auto engine = co_await state->engine.read();
            from = engine->ledger.seq + 1;
        }
        const AppliedPull pulled = co_await pull_and_apply(state, endpoint, peer, from, limits, at.deadline);
        const MirrorBatch& batch = pulled.batch;
        if (batch.applied > 0) {
            memory.notices.in_step();  // its heads matched the mirror's
            co_await log_event(
                state, "info",
                "mirror: verified and applied " + std::to_string(batch.applied) + " entries from " + peer);
        }
        if (batch.interrupted) co_return;  // the process is ending: nothing more to say
        // Entries applied before the failure were already logged above; the next pass resumes from
        // the ledger.
        if (pulled.failed) {
            co_await log_event(state, "warn", "mirror sync failed: " + pulled.failed->message);
            co_return;
        }
        if (co_await tell_stop(at, memory, batch)) co_return;
        // A reply short of the bound means the primary had no more. An empty reply past seq 1 is
        // also checked against the primary's line at the mirror's last seq.
        bool level = !pulled.reached_bound;
        if (pulled.lines == 0 && from > 1) level = co_await check_in_step(at, memory, from - 1);
        // A reply that brought nothing new would only come back the same.
        again = pulled.reached_bound && batch.applied > 0 && std::chrono::steady_clock::now() < at.deadline;
        // The flag is set before logging, so the line is written once per memory; the pass with a
        // memory of its own presets the flag to skip this line.
        if (level && !memory.caught_up_told) {
            memory.caught_up_told = true;
            std::uint64_t seq = 0;
            {
                auto engine = co_await state->engine.read();
                seq = engine->ledger.seq;
            }
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - state->started)
                                .count();
            co_await log_event(state, "info",
                               "mirror: caught up with " + peer + " at seq " + std::to_string(seq) + ", " +
                                   std::to_string(ms) + " ms after start");
        }
    }
}

asio::awaitable<void> mirror_sync_pass(const AppHandle& state, const p2p::Endpoint& endpoint,
                                       MirrorSyncLimits limits) {
    MirrorMemory memory(limits.notice_repeat);
    memory.caught_up_told = true;  // a pass outside the mirror task has no start to measure from
    co_await mirror_sync_pass(state, endpoint, limits, memory);
}

asio::awaitable<void> mirror_sync_loop(AppHandle state, p2p::Endpoint endpoint) {
    return mirror_sync_loop(std::move(state), std::move(endpoint), MirrorSyncLimits{});
}

asio::awaitable<void> mirror_sync_loop(AppHandle state, p2p::Endpoint endpoint, MirrorSyncLimits limits) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    MirrorMemory memory(limits.notice_repeat);
    auto deadline = std::chrono::steady_clock::now();  // first tick at once; late ticks follow back to back
    for (;;) {
        timer.expires_at(deadline);
        co_await timer.async_wait(asio::use_awaitable);
        // The next tick is advanced from the planned time, not from the pass's end, so ticks stay
        // on a fixed grid; a pass that overruns leaves the next deadline already past.
        deadline += kMirrorSyncPeriod;
        // Any exception from a pass is caught here so the loop keeps ticking, including one
        // rethrown from a background apply through drain.
        try {
            co_await mirror_sync_pass(state, endpoint, limits, memory);
        } catch (const std::exception&) {
            // A pass that threw is repeated from the ledger's seq at the next tick, like a failed one.
        }
    }
}

}  // namespace harlune
