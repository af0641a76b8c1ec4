#include "core/shell/handle_outbox_lines.hpp"

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "core/config/config_paths.hpp"
#include "core/engine/carry_out_request.hpp"
#include "core/engine/read_request.hpp"
#include "core/engine/request_answers.hpp"
#include "core/engine/request_batch.hpp"
#include "core/engine/request_meta.hpp"
#include "core/engine/result_line.hpp"
#include "core/shell/log.hpp"
#include "core/util/files.hpp"
#include "core/util/os_error.hpp"
#include "core/util/time.hpp"

namespace harlune {

namespace asio = boost::asio;

namespace {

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
    results.refuse(daemon_files(state->config));
    const bool web = std::string_view(label) == kWebOutboxLabel;

    // Answers go out in line order: those an earlier call could not write come first, and once one write
    // fails every later answer waits behind it for the next call.
    std::deque<std::string> unwritten;
    {
        auto engine = co_await state->engine.write();
        unwritten.swap(web ? engine->web_outbox_unwritten : engine->outbox_unwritten);
    }
    bool failing = false;
    auto write_answer = [&](std::string text) -> std::optional<std::string> {
        if (!failing) {
            std::error_code ec = results.append(text);
            if (!ec) return std::nullopt;
            failing = true;
            unwritten.push_back(std::move(text));
            return results.error_text(ec);
        }
        unwritten.push_back(std::move(text));
        return std::nullopt;
    };
    std::deque<std::string> earlier;
    earlier.swap(unwritten);
    const std::size_t waiting = earlier.size();
    for (std::string& text : earlier) (void)write_answer(std::move(text));  // logged when it first failed
    if (waiting > 0 && !failing) {
        co_await events.log("info", std::string(label) + " results written again: " +
                                        std::to_string(waiting) + " answers that had waited");
    }

    // One answer of a batch: ready (refused by the reader, or answered from what is stored), or the
    // outcome of the batch's request at `request`.
    struct Answer {
        std::size_t line = 0;  // index in `lines`
        std::uint64_t n = 0;
        std::variant<JsonValue, std::string> ready;
        std::optional<std::size_t> request;
        bool from_store = false;
    };
    std::vector<Answer> answers;
    std::size_t next = 0;
    bool stopped = false;
    while (next < lines.size() && !stopped) {
        answers.clear();
        std::vector<RequestOutcome> outcomes;
        {
            // One batch under one hold of the engine write lock: its requests are carried out in memory,
            // then stored with one journal write and one sync and one provenance save (see RequestBatch).
            auto engine = co_await state->engine.write();
            if (engine->stopped_answering) break;  // every line stays unanswered until a restart
            std::deque<StoredRequest>& stored = web ? engine->web_outbox_stored : engine->outbox_stored;
            RequestBatch batch(*engine, state->config);
            for (; next < lines.size() && !batch.full(); ++next) {
                OutboxLine& line = lines[next];
                Answer& answer = answers.emplace_back();
                answer.line = next;
                answer.n = line.n;
                auto request = read_request(line.body, allowed);
                if (auto* refused = std::get_if<std::string>(&request)) {
                    answer.ready = std::move(*refused);
                    continue;
                }
                const Intent& intent = std::get<Intent>(request);
                if (!stored.empty()) {
                    if (std::optional<StoredRequest> s = take_stored_answer(stored, line.n, line.hash)) {
                        answer.ready = stored_answer(*s, intent);
                        answer.from_store = true;
                        continue;
                    }
                }
                answer.request = batch.add(intent, LineTag{line.n, label, line.hash}, unix_now());
            }
            if (!batch.empty()) outcomes = batch.commit();
            // The last line of this outbox whose unit is in the journal, to tell a replaced outbox from it.
            std::optional<CarriedLine>& journaled =
                web ? engine->web_outbox_journaled : engine->outbox_journaled;
            for (const Answer& answer : answers) {
                if (answer.request && !outcomes[*answer.request].published.empty())
                    journaled = CarriedLine{answer.n, lines[answer.line].hash};
            }
        }

        for (Answer& answer : answers) {
            if (answer.request) {
                RequestOutcome& outcome = outcomes[*answer.request];
                if (outcome.halt_log) co_await events.log("error", std::move(*outcome.halt_log));
                if (outcome.unanswered) {
                    stopped = true;  // the next start decides from the files
                    break;
                }
                co_await publish(state, events, outcome);
                answer.ready = std::move(outcome.answer);
            } else if (answer.from_store) {
                co_await events.log("info",
                                    std::string(label) + " #" + std::to_string(answer.n) +
                                        " was stored but had no answer; answered from what is stored");
            }
            const ResultLine line{answer.n, std::move(answer.ready)};
            if (auto failed = write_answer(result_line_text(line))) {
                co_await events.log("error", std::string(label) + " results write failed: " + *failed +
                                                 "; the answer is written again next tick");
            }
            if (const auto* error = std::get_if<std::string>(&line.outcome)) {
                co_await events.log(
                    "warn", std::string(label) + " #" + std::to_string(line.n) + " rejected: " + *error);
            }
            events.wake_if_due();
        }
    }
    if (!unwritten.empty()) {
        auto engine = co_await state->engine.write();
        std::deque<std::string>& kept = web ? engine->web_outbox_unwritten : engine->outbox_unwritten;
        kept.swap(unwritten);
    }
}

}  // namespace harlune
