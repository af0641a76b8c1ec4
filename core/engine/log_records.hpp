#pragma once
// The `log_records` ring of EngineState: the newest log lines, at most kLogRecordsMax.

#include "core/engine/engine_state.hpp"

namespace harlune {

// The ring insertion of `log_event`, for callers that already hold the engine write lock at start-up.
void push_log_record(EngineState& engine, LogRecord record);

}  // namespace harlune
