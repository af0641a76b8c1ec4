#pragma once
// The files the health task rewrites in data_dir every tick: the report and the endpoint id.

#include <filesystem>

#include "core/health/status.hpp"

namespace harlune {

inline constexpr const char* kHealthFile = "health.json";
inline constexpr const char* kHealthTmpFile = "health.json.tmp";
inline constexpr const char* kEndpointIdFile = "endpoint_id";

// Writes status_to_json(status) to data_dir/"health.json.tmp" and, only when that write succeeded,
// renames it onto data_dir/"health.json", so readers see the old report or the new one, never part of
// one. Then, whatever happened, writes the endpoint id text (no newline) to data_dir/"endpoint_id" when
// the status holds one. No sync; every error is dropped (the next tick tries again). Blocking I/O.
void write_health(const std::filesystem::path& data_dir, const Status& status);

}  // namespace harlune
