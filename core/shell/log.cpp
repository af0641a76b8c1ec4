#include "core/shell/log.hpp"

#include "core/engine/log_records.hpp"
#include "core/util/time.hpp"

namespace harlune {

boost::asio::awaitable<void> log_event(const AppHandle& state, const char* level, std::string message) {
    LogRecord record{std::move(message), level, unix_now()};
    {
        auto engine = co_await state->engine.write();
        push_log_record(*engine, record);
    }
    state->events.send(std::move(record));
}

}  // namespace harlune
