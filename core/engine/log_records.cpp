/*
 * Appends a log line to the ring and drops the oldest once there are more than kLogRecordsMax.
 */
#include "core/engine/log_records.hpp"

namespace harlune {

void push_log_record(EngineState& engine, LogRecord record) {
    engine.log_records.push_back(std::move(record));
    if (engine.log_records.size() > kLogRecordsMax) engine.log_records.pop_front();
}

}  // namespace harlune
