/*
 * Stamps a log record with the current Unix time and stores it in the engine under the write lock.
 * The same record then goes out on the event channel, either waking its receivers or quietly.
 */
#include "core/shell/log.hpp"

#include "core/engine/log_records.hpp"
#include "core/util/time.hpp"

namespace harlune {

namespace {

boost::asio::awaitable<LogRecord> stored_record(const AppHandle& state, const char* level,
                                                std::string message) {
    LogRecord record{std::move(message), level, unix_now()};
    // The lock lives only inside this coroutine, so it is released before the caller sends the
    // event.
    auto engine = co_await state->engine.write();
    push_log_record(*engine, record);
    co_return record;
}

}  // namespace

boost::asio::awaitable<void> log_event(const AppHandle& state, const char* level, std::string message) {
    state->events.send(co_await stored_record(state, level, std::move(message)));
}

boost::asio::awaitable<void> log_event_quiet(const AppHandle& state, const char* level, std::string message) {
    state->events.send_quiet(co_await stored_record(state, level, std::move(message)));
}

}  // namespace harlune
