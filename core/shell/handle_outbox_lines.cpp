#include "core/shell/handle_outbox_lines.hpp"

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

// Everything a carried-out request publishes once the engine lock is released, in order.
asio::awaitable<void> publish(const AppHandle& state, RequestOutcome& outcome) {
    if (outcome.provenance_log) {
        co_await log_event(state, outcome.provenance_log->level, std::move(outcome.provenance_log->message));
    }
    if (outcome.taint_log) co_await log_event(state, "info", std::move(*outcome.taint_log));
    for (RecentEntry& record : outcome.published) {
        state->events.send(std::make_shared<const RecentEntry>(std::move(record)));
    }
    if (outcome.settle_requested) {
        {
            auto settle = co_await state->settle.write();
            settle->status.requested = std::string(kLargeRedeemReason);
        }
        co_await log_event(state, "info", "settlement requested: " + std::string(kLargeRedeemReason));
    }
}

}  // namespace

asio::awaitable<void> handle_outbox_lines(const AppHandle& state, OutboxLines lines,
                                          const std::filesystem::path& results_path,
                                          const std::vector<std::string>& allowed, const char* label) {
    for (auto& [body, n, hash] : lines) {
        ResultLine answer{n, {}};
        auto request = read_request(body, allowed);
        if (auto* refused = std::get_if<std::string>(&request)) {
            answer.outcome = std::move(*refused);
        } else {
            RequestOutcome outcome =
                co_await carry_out_locked(state, std::get<Intent>(request), LineTag{n, label, hash});
            co_await publish(state, outcome);
            answer.outcome = std::move(outcome.answer);
        }

        if (std::error_code ec = append_line(results_path, result_line_text(answer))) {
            co_await log_event(state, "error",
                               std::string(label) + " results write failed: " + os_error(ec.value()).message);
        }
        if (const auto* error = std::get_if<std::string>(&answer.outcome)) {
            co_await log_event(state, "warn",
                               std::string(label) + " #" + std::to_string(n) + " rejected: " + *error);
        }
    }
}

}  // namespace harlune
