/*
 * Appends a log line to the engine's bounded ring under the write lock, then broadcasts it on the
 * events channel.
 */
#include "core/engine/log.hpp"

#include "core/util/time.hpp"

namespace harlune {

void push_log_record(EngineState& engine, LogRecord record) {
    engine.log_records.push_back(std::move(record));
    if (engine.log_records.size() > kLogRecordsMax) engine.log_records.pop_front();
}

boost::asio::awaitable<void> log_event(const AppHandle& state, const char* level, std::string message) {
    LogRecord record{std::move(message), level, unix_now()};
    {
        auto engine = co_await state->engine.write();
        push_log_record(*engine, record);
    }
    // This runs after the lock's scope has closed, so the broadcast never happens while the engine
    // is held.
    state->events.send(std::move(record));
}

}  // namespace harlune
