#include "core/shell/mirror_stream.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "core/peers/journal_pull.hpp"
#include "core/runtime/wake.hpp"
#include "core/shell/p2p_start.hpp"
#include "core/shell/pull_open.hpp"
#include "core/util/time.hpp"

namespace harlune {

namespace asio = boost::asio;

asio::awaitable<MirrorBatch> apply_in_chunks(const AppHandle& state, const MirrorLines& lines,
                                             std::size_t& next) {
    MirrorBatch total;
    while (next < lines.size()) {
        const std::size_t before = next;
        MirrorBatch chunk;
        {
            auto engine = co_await state->engine.write();
            chunk = apply_mirror_chunk(*engine, lines, next, unix_now(), process_stopping());
        }
        if (!add_mirror_chunk(total, std::move(chunk), next != before)) break;
    }
    co_return total;
}

namespace {

// One part being applied in the background; written by the apply, read by the reader after `done`.
struct ApplyJob {
    Wake done;
    MirrorBatch batch;
    std::vector<std::string> left;  // the lines of a unit the part's end cut, for the next part
    std::exception_ptr error;
};

asio::awaitable<void> apply_part(AppHandle state, std::vector<std::string> carried,
                                 std::unique_ptr<ReplyLines> part, std::shared_ptr<ApplyJob> job) {
    const MirrorLines lines{&carried, part.get()};
    std::size_t next = 0;
    job->batch = co_await apply_in_chunks(state, lines, next);
    if (job->batch.stopped || job->batch.interrupted) co_return;
    for (std::size_t i = next; i < lines.size(); ++i) job->left.emplace_back(lines[i]);
}

// The apply side of one pull: at most one part applied at a time, in order, each after the lines the
// one before left.
class PartApplier {
  public:
    PartApplier(AppHandle state, asio::any_io_executor executor)
        : state_(std::move(state)), executor_(std::move(executor)) {}

    // Waits for the part being applied, then starts applying `part`. False when an apply stopped: no
    // further part is to be applied.
    asio::awaitable<bool> hand_off(std::unique_ptr<ReplyLines> part) {
        co_await drain();
        if (total.stopped || total.interrupted) co_return false;
        running_ = std::make_shared<ApplyJob>();
        asio::co_spawn(executor_, apply_part(state_, std::move(carried_), std::move(part), running_),
                       [job = running_](std::exception_ptr e) {
                           job->error = e;
                           job->done.notify();
                       });
        carried_.clear();
        co_return true;
    }

    // Waits for the part being applied, if any, and adds what it did to `total`.
    asio::awaitable<void> drain() {
        if (!running_) co_return;
        std::shared_ptr<ApplyJob> job = std::move(running_);
        co_await job->done.async_wait(asio::use_awaitable);
        if (job->error) std::rethrow_exception(job->error);
        total.applied += job->batch.applied;
        total.stopped = std::move(job->batch.stopped);
        total.why = job->batch.why;
        total.stop_seq = job->batch.stop_seq;
        total.stop_last_seq = job->batch.stop_last_seq;
        total.interrupted = job->batch.interrupted;
        carried_ = std::move(job->left);
    }

    bool stopped() const { return total.stopped || total.interrupted; }

    MirrorBatch total;

  private:
    AppHandle state_;
    asio::any_io_executor executor_;
    std::shared_ptr<ApplyJob> running_;
    std::vector<std::string> carried_;
};

std::unique_ptr<ReplyLines> new_part(const MirrorSyncLimits& limits, std::uint64_t taken) {
    auto part = std::make_unique<ReplyLines>(limits.reply_max - taken);
    part->reserve(limits.part_bytes + limits.read_piece);
    return part;
}

}  // namespace

asio::awaitable<AppliedPull> pull_and_apply(AppHandle state, p2p::Endpoint endpoint, std::string peer,
                                            std::uint64_t from, MirrorSyncLimits limits,
                                            std::chrono::steady_clock::time_point deadline) {
    AppliedPull out;
    auto opened = co_await open_pull(std::move(endpoint), peer, from, limits, deadline);
    if (!opened) {
        out.failed = opened.error();
        co_return out;
    }
    p2p::Connection& connection = opened->connection;
    p2p::Stream& stream = opened->stream;
    PullWatch& watch = *opened->watch;
    auto failed = [&](const p2p::Error& error) { return opened->failed(error, limits); };
    auto executor = co_await asio::this_coro::executor;

    // The reply is read piece by piece while parts are applied: the primary may send a window ahead.
    stream.widen_receive_window(kJournalReplyMax);
    PartApplier applier(state, executor);
    std::uint64_t taken = 0;  // reply bytes in parts handed off
    std::unique_ptr<ReplyLines> part = new_part(limits, taken);
    // Hands the part off; false when the apply stopped, and then the rest of the reply is not wanted.
    auto hand_off = [&]() -> asio::awaitable<bool> {
        taken += part->bytes();
        out.lines += part->size();
        watch.pace_off();  // the reply waits on the apply, not on the primary
        const bool go = co_await applier.hand_off(std::move(part));
        watch.pace_on();
        part = new_part(limits, taken);
        co_return go;
    };
    // Ends the pull early: the rest of the reply is dropped with the connection.
    auto abandon = [&](std::optional<p2p::Error> error) -> asio::awaitable<void> {
        stream.reset(0);
        co_await applier.drain();
        out.failed = std::move(error);
    };

    bool cut = false;
    watch.pace_on();
    for (;;) {
        auto piece = co_await stream.read_some(limits.read_piece);
        if (!piece) {
            co_await abandon(failed(piece.error()));
            break;
        }
        if (piece->empty()) {  // the whole reply is in
            if (auto last = part->finish(); !last) {
                co_await abandon(p2p::make_error(p2p::Errc::InvalidArgument, last.error().message));
                break;
            }
            connection.close(0, "done");
            co_await hand_off();
            co_await applier.drain();
            break;
        }
        watch.moved(piece->size());
        std::string_view rest = *piece;
        if (part->bytes() + rest.size() >= limits.part_bytes) {
            // A full part ends at the piece's last line end; what follows begins the next part.
            const std::size_t nl = rest.rfind('\n');
            if (nl != std::string_view::npos) {
                auto took = part->take(rest.substr(0, nl + 1));
                if (!took) {
                    co_await abandon(p2p::make_error(p2p::Errc::InvalidArgument, took.error().message));
                    break;
                }
                if (!*took) {
                    cut = true;
                } else {
                    rest.remove_prefix(nl + 1);
                    if (!co_await hand_off()) {
                        co_await abandon(std::nullopt);
                        break;
                    }
                }
            }
        }
        if (!cut) {
            auto took = part->take(rest);
            if (!took) {
                co_await abandon(p2p::make_error(p2p::Errc::InvalidArgument, took.error().message));
                break;
            }
            cut = !*took;
        }
        if (cut) {
            // A server of an older build sends its whole tail: keep the whole lines, stop the rest.
            stream.reset(0);
            co_await hand_off();
            co_await applier.drain();
            if (out.lines == 0) {  // nothing to apply, so pulling again would only repeat this
                out.failed = p2p::make_error(p2p::Errc::ReadLimitExceeded,
                                             "journal reply holds no whole line within the read limit of " +
                                                 std::to_string(limits.reply_max) + " bytes");
            }
            out.reached_bound = true;
            break;
        }
    }
    out.batch = std::move(applier.total);
    if (!cut) out.reached_bound = taken > limits.reply_max / 2;
    co_return out;
}

}  // namespace harlune
