#include "core/shell/handle_outbox_lines.hpp"

#include <chrono>
#include <memory>
#include <utility>

#include "core/engine/carry_out_request.hpp"
#include "core/engine/read_request.hpp"
#include "core/engine/result_line.hpp"
#include "core/shell/log.hpp"
#include "core/util/files.hpp"
#include "core/util/os_error.hpp"
#include "core/util/time.hpp"

namespace harlune {

namespace asio = boost::asio;

namespace {

// Carries one request out under the engine write lock, held for exactly this call.
asio::awaitable<RequestOutcome> carry_out_locked(const AppHandle& state, const Intent& intent, LineTag line) {
    auto engine = co_await state->engine.write();
    co_return carry_out_request(*engine, state->config, intent, line, unix_now());
}

// The events and log lines of one call go out without a wake-up each: a call may carry out thousands of
// requests, and waking the main loop for each would hand work between threads for every request. The
// receivers are woken once kWakePeriod has passed since the last wake-up, when half the channel is
// waiting for them (see send_quiet), and when the call ends.
constexpr auto kWakePeriod = std::chrono::milliseconds(50);

class QuietEvents {
  public:
    explicit QuietEvents(const AppHandle& state) : state_(state) {}
    QuietEvents(const QuietEvents&) = delete;
    QuietEvents& operator=(const QuietEvents&) = delete;
    ~QuietEvents() {
        if (pending_) state_->events.wake_receivers();
    }

    void send(Event event) {
        state_->events.send_quiet(std::move(event));
        pending_ = true;
    }

    asio::awaitable<void> log(const char* level, std::string message) {
        co_await log_event_quiet(state_, level, std::move(message));
        pending_ = true;
    }

    void wake_if_due() {
        if (!pending_) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_wake_ < kWakePeriod) return;
        state_->events.wake_receivers();
        last_wake_ = now;
        pending_ = false;
    }

  private:
    const AppHandle state_;  // a handle of its own: the destructor may run while the frames unwind
    bool pending_ = false;
    std::chrono::steady_clock::time_point last_wake_ = std::chrono::steady_clock::now();
};

// Everything a carried-out request publishes once the engine lock is released, in order.
asio::awaitable<void> publish(const AppHandle& state, QuietEvents& events, RequestOutcome& outcome) {
    if (outcome.provenance_log) {
        co_await events.log(outcome.provenance_log->level, std::move(outcome.provenance_log->message));
    }
    if (outcome.taint_log) co_await events.log("info", std::move(*outcome.taint_log));
    for (RecentEntry& record : outcome.published) {
        events.send(std::make_shared<const RecentEntry>(std::move(record)));
    }
    if (outcome.settle_requested) {
        {
            auto settle = co_await state->settle.write();
            settle->status.requested = std::string(kLargeRedeemReason);
        }
        co_await events.log("info", "settlement requested: " + std::string(kLargeRedeemReason));
    }
}

}  // namespace

asio::awaitable<void> handle_outbox_lines(const AppHandle& state, OutboxLines lines,
                                          const std::filesystem::path& results_path,
                                          const std::vector<std::string>& allowed, const char* label) {
    QuietEvents events(state);
    // One open of the results file per call, not per answer; each answer still goes to the file at the path
    // (see LineAppender), so a reader that rotates the file gets the next answer in the new one.
    LineAppender results(results_path);
    for (auto& [body, n, hash] : lines) {
        ResultLine answer{n, {}};
        auto request = read_request(body, allowed);
        if (auto* refused = std::get_if<std::string>(&request)) {
            answer.outcome = std::move(*refused);
        } else {
            RequestOutcome outcome =
                co_await carry_out_locked(state, std::get<Intent>(request), LineTag{n, label, hash});
            co_await publish(state, events, outcome);
            answer.outcome = std::move(outcome.answer);
        }

        if (std::error_code ec = results.append(result_line_text(answer))) {
            co_await events.log(
                "error", std::string(label) + " results write failed: " + os_error(ec.value()).message);
        }
        if (const auto* error = std::get_if<std::string>(&answer.outcome)) {
            co_await events.log("warn",
                                std::string(label) + " #" + std::to_string(n) + " rejected: " + *error);
        }
        events.wake_if_due();
    }
}

}  // namespace harlune
