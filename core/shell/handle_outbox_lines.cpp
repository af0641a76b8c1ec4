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
#include "core/engine/line_ranges.hpp"
#include "core/engine/read_request.hpp"
#include "core/engine/request_answers.hpp"
#include "core/engine/request_batch.hpp"
#include "core/engine/request_meta.hpp"
#include "core/engine/result_line.hpp"
#include "core/outbox/answered_file.hpp"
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
    OutboxAnswers EngineState::*const part = std::string_view(label) == kWebOutboxLabel
                                                 ? &EngineState::web_outbox_answers
                                                 : &EngineState::outbox_answers;

    // Answers go out in line order: those an earlier call could not write come first, and once one write
    // fails every later answer waits behind it, and no further line is carried out, until a later call.
    std::deque<WaitingAnswer> unwritten;
    std::uint64_t floor = 0;
    bool was_failing = false;
    {
        auto engine = co_await state->engine.write();
        OutboxAnswers& kept = (*engine).*part;
        unwritten.swap(kept.unwritten);
        floor = kept.floor;
        was_failing = kept.results_failing;
    }
    bool failing = false;
    bool wrote = false;
    std::optional<std::string> failure;  // the first failed write's text
    std::optional<LineId> settled;       // the last line answered (or settled without an answer) here
    // Writes one answer, or keeps it waiting once a write failed. Returns false when this write failed.
    auto write_answer = [&](std::string text, LineId line) {
        if (!failing) {
            const std::error_code ec = results.append(text);
            if (!ec) {
                wrote = true;
                settled = std::move(line);
                return true;
            }
            failing = true;
            failure = results.error_text(ec);
            return false;
        }
        unwritten.push_back(WaitingAnswer{std::move(text), std::move(line)});
        return true;
    };
    std::deque<WaitingAnswer> earlier;
    earlier.swap(unwritten);
    for (WaitingAnswer& a : earlier) {
        if (!write_answer(a.text, a.line)) unwritten.push_back(std::move(a));
    }

    // One answer of a batch: ready (refused by the reader, or answered from what is stored), the outcome
    // of the batch's request at `request`, or none at all (a line carried out before the last stop whose
    // answer was lost with the results file).
    struct Answer {
        std::size_t line = 0;  // index in `lines`
        std::uint64_t n = 0;
        std::variant<JsonValue, std::string> ready;
        std::optional<std::size_t> request;
        bool from_store = false;
        bool none = false;
    };
    std::vector<Answer> answers;
    OutboxLines held;             // lines to carry out later, in order
    LineRanges left_out;          // lines at or below the floor left without an answer
    std::uint64_t uncounted = 0;  // refusals of requests taken back to be carried out again
    std::size_t next = 0;
    bool stopped = failing;
    while (next < lines.size() && !stopped) {
        answers.clear();
        std::vector<RequestOutcome> outcomes;
        {
            // One batch under one hold of the engine write lock: its requests are carried out in memory,
            // then stored with one journal write and one sync and one provenance save (see RequestBatch).
            auto engine = co_await state->engine.write();
            if (engine->stopped_answering) break;  // every line stays unanswered until a restart
            std::deque<StoredRequest>& stored = ((*engine).*part).stored;
            RequestBatch batch(*engine, state->config);
            for (; next < lines.size() && !batch.full(); ++next) {
                OutboxLine& line = lines[next];
                Answer& answer = answers.emplace_back();
                answer.line = next;
                answer.n = line.n;
                auto request = read_request(line.body, allowed);
                if (line.n <= floor) {
                    // Carried out before the last stop: answered from what is stored (read without this
                    // run's type filter, which cannot undo a stored effect), refused again as the reader
                    // refuses it (whatever the state), or not answered at all.
                    if (std::optional<StoredRequest> s = take_stored_answer(stored, line.n, line.hash)) {
                        if (!std::holds_alternative<Intent>(request)) request = read_request(line.body, {});
                        if (const Intent* intent = std::get_if<Intent>(&request)) {
                            answer.ready = stored_answer(*s, *intent);
                            answer.from_store = true;
                            continue;
                        }
                    }
                    if (auto* refused = std::get_if<std::string>(&request)) {
                        answer.ready = std::move(*refused);
                    } else {
                        answer.none = true;
                    }
                    continue;
                }
                if (auto* refused = std::get_if<std::string>(&request)) {
                    answer.ready = std::move(*refused);
                    continue;
                }
                const Intent& intent = std::get<Intent>(request);
                std::optional<std::size_t> added =
                    batch.add(intent, LineTag{line.n, label, line.hash}, unix_now());
                if (!added) {
                    answers.pop_back();  // it goes first into the next batch
                    break;
                }
                answer.request = *added;
            }
            if (!batch.empty()) outcomes = batch.commit();
        }

        // The last answer of the batch whose line's effect is stored: a restart answers up to it from what
        // is stored. The lines after it stored nothing, so when their answers cannot be written they are
        // carried out again later rather than answered from a state that later lines may change.
        std::optional<std::size_t> last_stored;
        for (std::size_t i = 0; i < answers.size(); ++i) {
            const Answer& a = answers[i];
            if (a.from_store || (a.request && outcomes[*a.request].stored)) last_stored = i;
        }
        for (std::size_t i = 0; i < answers.size(); ++i) {
            Answer& answer = answers[i];
            const bool stored_up_to = last_stored && i <= *last_stored;
            // Once a write failed, a line after the batch's last stored one is carried out again later.
            auto take_back = [&] {
                if (answer.request && outcomes[*answer.request].rejected) ++uncounted;
                held.push_back(std::move(lines[answer.line]));
            };
            if (failing && !stored_up_to) {
                if (!answer.none) take_back();
                continue;
            }
            const LineId line{lines[answer.line].n, lines[answer.line].hash};
            if (answer.none) {
                left_out.add(answer.n);
                if (!failing) settled = line;
                continue;
            }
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
            ResultLine result{answer.n, std::move(answer.ready)};
            std::string text = result_line_text(result);
            if (!write_answer(text, line)) {
                if (!was_failing || wrote) {  // a new failure, not the one an earlier call logged
                    co_await events.log("error", std::string(label) + " results write failed: " + *failure +
                                                     "; the answer is written again next tick, and no "
                                                     "further line is carried out until then");
                }
                if (!stored_up_to) {
                    take_back();
                    continue;
                }
                unwritten.push_back(WaitingAnswer{std::move(text), line});
            }
            if (const auto* error = std::get_if<std::string>(&result.outcome)) {
                co_await events.log(
                    "warn", std::string(label) + " #" + std::to_string(result.n) + " rejected: " + *error);
            }
            events.wake_if_due();
        }
        if (failing) stopped = true;
    }
    if (failing) stopped = true;
    if (stopped) {
        // The lines not reached wait with those taken back, in order.
        for (; next < lines.size(); ++next) held.push_back(std::move(lines[next]));
    }
    if (!left_out.empty()) {
        co_await events.log(
            "warn", std::string(label) + " " + left_out.text() + " at or below #" + std::to_string(floor) +
                        " were carried out before the last stop and have no answer in " +
                        results_path.string() + " nor anything stored to answer from; not carried out again");
    }
    if (was_failing && !failing && wrote) {
        // Built before the co_await: g++ 12 mishandles temporaries of a conditional inside one.
        std::string message = std::string(label) + " results written again";
        if (!earlier.empty()) message += ": " + std::to_string(earlier.size()) + " answers that had waited";
        co_await events.log("info", std::move(message));
    }

    std::optional<AnsweredLines> marks;
    {
        auto engine = co_await state->engine.write();
        OutboxAnswers& kept = (*engine).*part;
        kept.unwritten.swap(unwritten);
        // Lines held before this call (read_outbox hands them on only once nothing waits) go first.
        append_lines(kept.held, std::move(held));
        kept.results_failing = failing || (was_failing && !wrote);
        engine->rejected -= std::min(engine->rejected, uncounted);
        if (settled && settled != kept.answered_last) {
            kept.answered_last = std::move(settled);
            marks =
                AnsweredLines{engine->outbox_answers.answered_last, engine->web_outbox_answers.answered_last};
        }
    }
    if (marks) {
        const std::error_code ec = write_answered_lines(answered_path(state->config), *marks);
        bool report = false;
        {
            auto engine = co_await state->engine.write();
            report = static_cast<bool>(ec) != engine->answered_file_failing;
            engine->answered_file_failing = static_cast<bool>(ec);
        }
        if (report && ec) {
            co_await events.log(
                "warn", "answered file " + answered_path(state->config).string() + " could not be written: " +
                            ec.message() + " (os error " + std::to_string(ec.value()) +
                            "); a restart then tells a replaced outbox by the results file alone");
        }
    }
}

}  // namespace harlune
